#pragma once
// TdlgMacroblock: the views of the "Macroblocks" filter: macroblocks coloured by type, and the
// motion vectors of P and B pictures drawn as arrows. Each view has an example picture drawn here
// and a help panel; the type colours come from the macroblock legend table.

#include "uNodeDialogs.h"

#include <QDialog>
#include <QImage>

class QTextBrowser;

class TdlgMacroblock : public QDialog, public IMacroblockDialog {
    Q_OBJECT
public:
    explicit TdlgMacroblock(QWidget* owner);

    QDialog* Dialog() override { return this; }
    QCheckBox* chkMacroblock() override { return m_chkMacroblock; }
    QCheckBox* chkPF() override { return m_chkPF; }
    QCheckBox* chkBF() override { return m_chkBF; }
    QCheckBox* chkBB() override { return m_chkBB; }
    // "pf", "bf", "bb" of the ticked boxes in that order, joined by "+"; empty for none.
    QString GetSelectedMV() override;

    QTextBrowser* TypesHelp() const { return m_typesHelp; }
    QTextBrowser* VectorsHelp() const { return m_vectorsHelp; }

    // The example pictures, 200 by 200.
    static QImage TypesExample();
    static QImage VectorsExample();
    // The help panels' HTML.
    static QString TypesHelpHtml();
    static QString VectorsHelpHtml();

private:
    // Accepts only with something to show; otherwise says so and stays open.
    void btnOKClick();

    QCheckBox* m_chkMacroblock;
    QCheckBox* m_chkPF;
    QCheckBox* m_chkBF;
    QCheckBox* m_chkBB;
    QTextBrowser* m_typesHelp;
    QTextBrowser* m_vectorsHelp;
};
