#pragma once
// The rules of the filter and output catalogues beside the diagram: which rows a source may take,
// how a row dropped on the diagram joins a source's filter chain or outputs, which nodes have
// settings, and which dropped paths become sources. The windows draw and ask; the rules decide.

#include "UIntList.h"
#include "uSourceFile.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

enum class TCatalogue { Filters, Outputs };

// "lstFilters" or "lstOutputs" as the catalogue; none for any other name.
std::optional<TCatalogue> CatalogueByName(const QString& listName);

// Filter headings contain ":"; output headings begin with "-".
bool IsCatalogueHeader(TCatalogue list, const QString& text);
// The heading as shown: output headings without their "-".
QString CatalogueCaption(TCatalogue list, const QString& text);
// Whether the row may be dragged or double-clicked for a source of that kind; every row when no
// source is selected. Headings count as enabled here: they are refused as headings.
bool CatalogueRowEnabled(TCatalogue list, const QString& text, std::optional<TSourceType> sourceKind);
// Output rows marked "lossless".
bool IsLosslessRow(const QString& text);

// What a dropped catalogue row does to one source.
enum class TAddVerdict { Add, Refuse, Message };

struct TFilterDecision {
    TAddVerdict Verdict = TAddVerdict::Refuse;
    QString Message;          // with Message
    bool ClearChain = false;  // with Add: the chain and its outputs go first
};

// The filter row `text` dropped on `source` while the source list holds `sourceRows` rows. The
// checks that may refuse with a message come before the chain is cleared, so a refused row never
// destroys the chain.
TFilterDecision AddFilterRule(const TSourceFile& source, const QString& text, int sourceRows);

struct TOutputDecision {
    TAddVerdict Verdict = TAddVerdict::Refuse;
    QString Level;  // with Add: "Source" or "Filter"
};

// The output row `text` dropped on `source`; `filterPanelShown` tells whether the diagram shows
// the filter panel of the selected source.
TOutputDecision AddOutputRule(const TSourceFile& source, const QString& text, bool filterPanelShown);

// Applies the rules: the message to show ('' when none). Filters: clears the chain when the row
// asks for it, appends the filter and, after "Strip audio" or "Replace audio", a "Same As Source"
// output at the filter level. Outputs: adds the output at its level.
QString AddFilterRow(TSourceFile& source, const QString& text, int sourceRows);
void AddOutputRow(TSourceFile& source, const QString& text, bool filterPanelShown);

// The kind of a node row of the diagram.
enum class TNodeKind { Filter, Video, Audio, Image, Report };
// Whether the row shows the settings icon; chain holds the captions of the filter chain.
bool NodeHasSettings(TNodeKind kind, const QString& caption, const QStringList& chain);

// The help shown for a node: its own CmdInfo, or the fixed text of the blur that works through
// "split".
QString NodeHelpText(TNodeKind kind, const QString& listName, const QString& params, const QString& cmdInfo);

// ---------------------------------------------------------------------------------------------
// Paths dropped on the source list

// An image by its whole extension, letter case ignored: ".jpg", ".png", ".bmp" or ".heic".
bool IsImageFileName(const QString& path);

// The sources a drop makes: one image folder, or media files each probed on its own.
struct TDropPlan {
    TDropPlan() = default;
    TDropPlan(const TDropPlan&) = delete;
    TDropPlan& operator=(const TDropPlan&) = delete;
    bool ImageFolder = false;
    QString FolderPath;  // the image folder's path
    QStringList Files;   // images of the folder, or the files to probe
    QStringList Folders;
    TIntList Sizes, Created, Modified;
};

// Folders are listed with everything below them; a path that no longer exists is skipped. One
// dropped path whose files are all images makes an image folder: a dropped image stands for its
// whole folder, of which only the images are kept.
void PlanDroppedPaths(const QStringList& paths, TDropPlan& plan);

// The first of the files that loads as a picture (LoadPictureFile) into picture: its position, or
// -1 when none does.
int LoadFirstPicture(const QStringList& files, QImage& picture);
