#pragma once
// The node panels of Nodewick's diagram canvas: a blue header with a caption and its buttons over
// a one-column list whose rows refer to the model's nodes (sources, filters, outputs) without
// copying them.

#include <QFrame>
#include <QIcon>
#include <QListWidget>

class QLabel;
class QPushButton;

// A node list: one column, no header, read-only, whole rows selected. Each row carries a pointer
// to the node it shows; the model owns the node.
class TNodeList : public QListWidget {
    Q_OBJECT
public:
    explicit TNodeList(QWidget* parent = nullptr);

    // The width of the list's one column.
    int ColumnWidth() const { return m_ColumnWidth; }
    void SetColumnWidth(int width) { m_ColumnWidth = width; }

    // Appends a row showing caption for the node.
    QListWidgetItem* AddNode(const QString& caption, const void* node, const QIcon& icon);
    // The node of a row; null for a row out of range.
    template <typename T>
    T* Node(int row) const
    {
        const QListWidgetItem* entry = item(row);
        return entry ? static_cast<T*>(entry->data(Qt::UserRole).value<void*>()) : nullptr;
    }
    // The first selected row in row order; -1 when none is.
    int FirstSelectedRow() const;
    // The sum of the rows' display heights.
    int RowsHeight() const;

private:
    int m_ColumnWidth = 0;
};

class TNodePanel : public QFrame {
    Q_OBJECT
public:
    // A panel of the given width and colour, captioned in its header.
    TNodePanel(const QString& objectName, const QString& caption, const QColor& colour, int width, QWidget* parent);

    // A button 27 wide on the header's right, after those added before.
    QPushButton* AddButton(const QString& objectName, const QString& text);
    // The list's width: the panel's inside.
    int ListWidth() const { return width() - 2 * frameWidth(); }

    QFrame* pnlHeader;
    QLabel* lblCaption;
    TNodeList* List;
};
