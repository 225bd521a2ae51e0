/*
 * Lets the user pick one stream hash and any number of file hashes, and exchanges the choices with
 * the caller as names. The radio buttons are created from kHashRows in table order, so one index
 * serves both the table and m_hashButtons; SelectHash, GetSelectedHash and HashButton depend on
 * that. The file hashes go through FileHashBoxes, which pairs each check box with its name for
 * both reading and writing.
 */
#include "udlgStreamHash.h"

#include "uDialogParts.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include <iterator>

namespace {

// One algorithm: its button, the name SelectHash accepts (lower case) and the name GetSelectedHash
// gives, and where the button stands in the group's four columns.
struct THashRow {
    const char* Caption;
    const char* Accepted;
    const char* Returned;
    // A negative column keeps the button out of the grid and hides it.
    int Column, Row;
};

// The first row must stay None, because SelectHash falls back to the first button. Accepted names
// have to be lower case, as the input is lowered before the comparison; the returned name may
// differ, so ripemd160 comes back as RIPEMD160.
const THashRow kHashRows[] = {
    {"None", "none", "", -1, -1},
    {"MD5", "md5", "md5", 0, 0},
    {"murmur3", "murmur3", "murmur3", 1, 0},
    {"adler32", "adler32", "adler32", 1, 1},
    {"CRC32", "crc32", "crc32", 1, 2},
    {"RIPEMD128", "ripemd128", "RIPEMD128", 2, 0},
    {"RIPEMD160", "ripemd160", "RIPEMD160", 2, 1},
    {"RIPEMD256", "ripemd256", "RIPEMD256", 2, 2},
    {"RIPEMD320", "ripemd320", "RIPEMD320", 2, 3},
    {"SHA160", "sha160", "sha160", 3, 0},
    {"SHA224", "sha224", "sha224", 3, 1},
    {"SHA256", "sha256", "sha256", 3, 2},
    {"SHA384", "sha384", "sha384", 3, 3},
    {"SHA512", "sha512", "sha512", 3, 4},
};

}  // namespace

TdlgStreamHash::TdlgStreamHash(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("dlgStreamHash"));
    SetFixedDialogFrame(this, QStringLiteral("Stream Hashing"), 346, 330);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 8, 6, 8);

    auto* text = new QLabel(QStringLiteral("Leverage FFmpeg \"streamhash\" for all streams in the file as well as "
                                           "generate file hash entire file."),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);

    m_gbStreamHash = new QGroupBox(QStringLiteral("Stream Hash Algorithm"), this);
    m_gbStreamHash->setObjectName(QStringLiteral("gbStreamHash"));
    auto* grid = new QGridLayout(m_gbStreamHash);
    // Four columns in 346 pixels: little room between them.
    grid->setContentsMargins(4, 6, 2, 6);
    grid->setHorizontalSpacing(2);
    for (const THashRow& row : kHashRows) {
        auto* button = new QRadioButton(QLatin1String(row.Caption), m_gbStreamHash);
        button->setObjectName(QStringLiteral("rb") + QLatin1String(row.Caption));
        // The hidden None button is still a child of the group box, so it takes part in the
        // exclusive choice: checking it clears the visible buttons.
        if (row.Column < 0)
            button->hide();
        else
            grid->addWidget(button, row.Row, row.Column);
        m_hashButtons.push_back(button);
    }
    // The buttons use rows 0 to 4; the empty row 5 takes the spare height and keeps them together
    // at the top.
    grid->setRowStretch(5, 1);
    HashButton(QStringLiteral("MD5"))->setChecked(true);
    layout->addWidget(m_gbStreamHash);

    m_gbFileHash = new QGroupBox(QStringLiteral("File Hash Algorithm"), this);
    m_gbFileHash->setObjectName(QStringLiteral("gbFileHash"));
    auto* files = new QHBoxLayout(m_gbFileHash);
    const auto box = [&](const char* name, const char* caption) {
        auto* check = new QCheckBox(QLatin1String(caption), m_gbFileHash);
        check->setObjectName(QLatin1String(name));
        files->addWidget(check);
        return check;
    };
    m_chkMD5 = box("chkMD5", "MD5");
    m_chkSHA1 = box("chkSHA1", "SHA1");
    m_chkSHA256 = box("chkSHA256", "SHA256");
    m_chkSHA512 = box("chkSHA512", "SHA512");
    m_chkMD5->setChecked(true);
    layout->addWidget(m_gbFileHash);
    layout->addStretch(1);
    AddDialogButtons(this, layout);
}

// Captions are compared with case, unlike in SelectHash, and an unknown one gives null; the
// constructor uses the result unchecked, so MD5 must stay in the table.
QRadioButton* TdlgStreamHash::HashButton(const QString& caption) const
{
    for (size_t i = 0; i < m_hashButtons.size(); ++i)
        if (caption == QLatin1String(kHashRows[i].Caption))
            return m_hashButtons[i];
    return nullptr;
}

void TdlgStreamHash::SelectHash(const QString& name)
{
    const QString lower = name.toLower();
    for (size_t i = 0; i < m_hashButtons.size(); ++i) {
        if (lower == QLatin1String(kHashRows[i].Accepted)) {
            m_hashButtons[i]->setChecked(true);
            return;
        }
    }
    // An empty or unknown name selects None: no visible button is checked and GetSelectedHash
    // returns an empty string.
    m_hashButtons.front()->setChecked(true);
}

QString TdlgStreamHash::GetSelectedHash()
{
    for (size_t i = 0; i < m_hashButtons.size(); ++i)
        if (m_hashButtons[i]->isChecked())
            return QLatin1String(kHashRows[i].Returned);
    return {};
}

// The order here is the order of the names in GetSelectedFileHash's result.
std::array<std::pair<QCheckBox*, const char*>, 4> TdlgStreamHash::FileHashBoxes() const
{
    return {{{m_chkMD5, "md5"}, {m_chkSHA1, "sha1"}, {m_chkSHA256, "sha256"}, {m_chkSHA512, "sha512"}}};
}

// Names must match exactly, in lower case and without spaces around the commas. Boxes are only
// ticked here; one that is not named keeps its state.
void TdlgStreamHash::SelectFileHashes(const QString& names)
{
    const QStringList list = names.split(QLatin1Char(','));
    for (const auto& [box, name] : FileHashBoxes())
        if (list.contains(QLatin1String(name)))
            box->setChecked(true);
}

// With MD5 and SHA512 ticked the result is md5,sha512; with no box ticked it is empty.
QString TdlgStreamHash::GetSelectedFileHash()
{
    QStringList names;
    for (const auto& [box, name] : FileHashBoxes())
        if (box->isChecked())
            names << QLatin1String(name);
    return names.join(QLatin1Char(','));
}
