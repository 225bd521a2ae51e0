#pragma once
// TdlgStreamHash: the algorithm of a frame-hash or stream-hash report and, for the stream-hash
// report, the digests of the whole file that its PDF adds.

#include "uNodeDialogs.h"

#include <QDialog>

#include <array>
#include <utility>
#include <vector>

class TdlgStreamHash : public QDialog, public IStreamHashDialog {
    Q_OBJECT
public:
    explicit TdlgStreamHash(QWidget* owner);

    QDialog* Dialog() override { return this; }
    QGroupBox* gbStreamHash() override { return m_gbStreamHash; }
    QGroupBox* gbFileHash() override { return m_gbFileHash; }
    QCheckBox* chkMD5() override { return m_chkMD5; }
    QCheckBox* chkSHA1() override { return m_chkSHA1; }
    QCheckBox* chkSHA256() override { return m_chkSHA256; }
    QCheckBox* chkSHA512() override { return m_chkSHA512; }

    // Selects the button whose name equals `name` in lower case; "None" for an empty or unknown name.
    void SelectHash(const QString& name) override;
    // The selected algorithm as FFmpeg's "-hash" takes it (RIPEMD names in upper case); empty for "None".
    QString GetSelectedHash() override;
    void SelectFileHashes(const QString& names) override;
    // The ticked digests, "md5", "sha1", "sha256", "sha512" in that order, joined by ",".
    QString GetSelectedFileHash() override;

    // The algorithm's button by its caption ("RIPEMD160", "None").
    QRadioButton* HashButton(const QString& caption) const;

private:
    // The digest boxes with their names, in the order of GetSelectedFileHash.
    std::array<std::pair<QCheckBox*, const char*>, 4> FileHashBoxes() const;

    QGroupBox* m_gbStreamHash;
    QGroupBox* m_gbFileHash;
    QCheckBox* m_chkMD5;
    QCheckBox* m_chkSHA1;
    QCheckBox* m_chkSHA256;
    QCheckBox* m_chkSHA512;
    std::vector<QRadioButton*> m_hashButtons;  // in the order of the algorithm table, "None" first
};
