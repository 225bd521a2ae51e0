// The catalogue rows' rules, the add rules of dropped rows, the nodes' settings and help, and the
// plan of a drop of files and folders.
#include "uNodeListRules.h"

#include "SysUtils.h"
#include "uCommonLibs.h"
#include "uPictureFiles.h"

#include <QFileInfo>

#include <initializer_list>

namespace {

// The search is a case-sensitive substring match, so one word can cover several rows: "Wave" also
// finds "Waveform", but "audio" misses "Audio".
bool ContainsAny(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (text.contains(QLatin1String(word)))
            return true;
    return false;
}

const char kBlurSplitHelp[] =
    "<b>split</b> - Instruct the encoder to apply the split video filter. This creates two identical streams named "
    "<b>[blur]</b> and <b>[noblur]</b>.<br><b>[blur]avgblur</b> - Instructs the encoder to apply the average blur "
    "video filter to the <b>[blur]</b> stream. The applied filter stream will be knowned as <b>[blurred]</b>.<br><br>"
    "<b>[noblur]crop</b> - Instructs the encoder to apply the crop video filter to the <b>[noblur]</b> stream. The "
    "applied filter stream will be knowned as <b>[noblurred]</b>.<br><b>overlay</b> - Instructs the encoder to apply "
    "the overlay video filter to the two applied streams at a specified coordinate.";

// AddOutputRule uses this to exempt reports from the filter restrictions and to keep them at the
// source level.
bool IsReportRow(const QString& text)
{
    return ContainsAny(text, {"TXT", "XML", "PDF", "CSV"});
}

}  // namespace

std::optional<TCatalogue> CatalogueByName(const QString& listName)
{
    if (listName == QLatin1String("lstFilters"))
        return TCatalogue::Filters;
    if (listName == QLatin1String("lstOutputs"))
        return TCatalogue::Outputs;
    return std::nullopt;
}

bool IsCatalogueHeader(TCatalogue list, const QString& text)
{
    return list == TCatalogue::Filters ? text.contains(QLatin1Char(':')) : text.startsWith(QLatin1Char('-'));
}

QString CatalogueCaption(TCatalogue list, const QString& text)
{
    return list == TCatalogue::Outputs && text.startsWith(QLatin1Char('-')) ? text.mid(1) : text;
}

bool CatalogueRowEnabled(TCatalogue list, const QString& text, std::optional<TSourceType> sourceKind)
{
    if (!sourceKind || *sourceKind == TSourceType::Video)
        return true;
    const bool audio = *sourceKind == TSourceType::Audio;
    if (list == TCatalogue::Filters)
        return audio ? ContainsAny(text, {"Waveform", "Spectrum"}) : text.contains(QLatin1String("Image2Video"));
    if (audio)
        return ContainsAny(text, {"AVI", "MOV", "WMV", "MKV", "MP4", "FLAC", "WAV", "MP3"});
    return ContainsAny(text, {"AVI", "MOV", "WMV", "MKV", "MP4"});
}

bool IsLosslessRow(const QString& text)
{
    // WAV and FLAC must be the whole text, whereas the other four count anywhere in it: "PNG
    // images" would match, "WAV files" would not.
    return text == QLatin1String("WAV") || text == QLatin1String("FLAC") || ContainsAny(text, {"BMP", "PNG", "MKV", "MOV"});
}

TFilterDecision AddFilterRule(const TSourceFile& source, const QString& text, int sourceRows)
{
    TFilterDecision decision;
    const TFilterInfos& chain = source.Filters();
    // A filter already in the chain is refused silently: the default verdict is Refuse with no
    // message.
    if (chain.Get(text))
        return decision;
    // Fills the shared decision and returns a copy. It is used only before ClearChain is set, so a
    // message never comes with an order to clear.
    auto message = [&](const char* text) {
        decision.Verdict = TAddVerdict::Message;
        decision.Message = QString::fromLatin1(text);
        return decision;
    };
    if (ContainsAny(text, {"Wave", "Spectrum", "Strip audio", "Split audio"}) && source.AudioCodec().isEmpty())
        return message("This source does not have audio!");
    if (text.contains(QLatin1String("Split audio")) && source.Channel() == 1)
        return message("This source only has one channel!");
    if (text.contains(QLatin1String("Image2Video")) && source.m_SourceType != TSourceType::Image)
        return message("This filter is only for folder of images");
    if (ContainsAny(text, {"stack", "Overlay"}) && sourceRows <= 1)
        return message("This filter requires more than one input source!");
    if (text.contains(QLatin1String("Macroblock")) && !source.VideoCodec().contains(QLatin1String("h264")))
        return message("This filter only works for h264 based videos");
    // These rows replace the chain instead of joining it. Lower-case "audio" matches the strip,
    // replace and split rows alike. The source is const here, so the flag leaves the clearing to
    // AddFilterRow.
    decision.ClearChain = ContainsAny(text, {"Concatenate", "Rewrap", "audio", "Lossless", "stack", "Waveform",
                                             "Spectrum", "Macroblock", "Quantizations", "Overlay", "Split audio",
                                             "Magnify", "Image2Video", "interlace"});
    // One unstackable filter takes nothing after it; a cleared chain holds none.
    if (!decision.ClearChain && chain.Count() == 1 && !chain.Get(0)->Stackable)
        return decision;
    decision.Verdict = TAddVerdict::Add;
    return decision;
}

TOutputDecision AddOutputRule(const TSourceFile& source, const QString& text, bool filterPanelShown)
{
    TOutputDecision decision;
    if (source.OutputExists(text))
        return decision;
    const bool report = IsReportRow(text);
    const TFilterInfos& chain = source.Filters();
    // The restrictions apply to a lone filter; an empty chain or one of several filters goes
    // straight to Add. With "Quantizations" alone, "AVI" is refused because only MP4, MKV and MOV
    // pass, while "CSV" skips the block as a report.
    if (chain.Count() == 1 && !report) {
        const QString& filter = chain.Get(0)->ListName;
        // Each line pairs a filter with the outputs it cannot feed. "Strip audio" and "Replace
        // audio" take no further output except reports, as AddFilterRow supplies their "Same As
        // Source".
        const bool refused =
            filter == QLatin1String("Strip audio") || filter == QLatin1String("Replace audio")
            || (ContainsAny(filter, {"Macroblock", "Quant"}) && !ContainsAny(text, {"MP4", "MKV", "MOV"}))
            || (ContainsAny(filter, {"Waveform", "Spectrum", "stack"}) && text.contains(QLatin1String("Sequential")))
            || (filter.contains(QLatin1String("Overlay")) && ContainsAny(text, {"Sequential", "-frames"}))
            || (filter.contains(QLatin1String("Split audio")) && !ContainsAny(text, {"FLAC", "WAV", "MP3"}));
        if (refused)
            return decision;
    }
    decision.Verdict = TAddVerdict::Add;
    decision.Level = filterPanelShown && !report ? QStringLiteral("Filter") : QStringLiteral("Source");
    return decision;
}

QString AddFilterRow(TSourceFile& source, const QString& text, int sourceRows)
{
    // The decision is complete before the chain is touched. A silent refusal and a success both
    // return an empty text, so the caller cannot tell them apart.
    const TFilterDecision decision = AddFilterRule(source, text, sourceRows);
    if (decision.Verdict != TAddVerdict::Add)
        return decision.Message;
    if (decision.ClearChain)
        source.Filters().Clear();
    // "Same As Source" goes straight into the chain's outputs, past AddOutputRule, which would
    // refuse it for these two filters. Both Add results are tested: a filter that was not added
    // gets no output, and a null output gets no level.
    if (source.Filters().Add(text) && ContainsAny(text, {"Strip audio", "Replace audio"})) {
        if (TOutputInfo* same = source.Filters().Outputs()->Add(QStringLiteral("Same As Source")))
            same->Level = QStringLiteral("Filter");
    }
    return {};
}

void AddOutputRow(TSourceFile& source, const QString& text, bool filterPanelShown)
{
    const TOutputDecision decision = AddOutputRule(source, text, filterPanelShown);
    if (decision.Verdict != TAddVerdict::Add)
        return;
    const bool atFilter = decision.Level == QLatin1String("Filter");
    if (TOutputInfo* output = (atFilter ? *source.Filters().Outputs() : source.Outputs()).Add(text))
        output->Level = decision.Level;
}

bool NodeHasSettings(TNodeKind kind, const QString& caption, const QStringList& chain)
{
    // A lone "Rewrap" or "Strip audio" takes the settings from video and audio nodes. The match is
    // exact, and a second filter in the chain ends the effect.
    const bool passThrough = chain.size() == 1
        && (chain.first() == QLatin1String("Rewrap") || chain.first() == QLatin1String("Strip audio"));
    switch (kind) {
    case TNodeKind::Filter:
        return !ContainsAny(caption, {"flip", "Quanti"});
    case TNodeKind::Video:
        return !ContainsAny(caption, {"AVI", "MKV"}) && !caption.toLower().contains(QLatin1String("source"))
            && !passThrough;
    case TNodeKind::Audio:
        return !caption.contains(QLatin1String("WAV")) && !passThrough;
    case TNodeKind::Report:
        return ContainsAny(caption, {"PDF", "CSV"});
    case TNodeKind::Image:
        return false;
    }
    return false;
}

QString NodeHelpText(TNodeKind kind, const QString& listName, const QString& params, const QString& cmdInfo)
{
    if (kind == TNodeKind::Filter) {
        if (listName.contains(QLatin1String("blur")) && params.contains(QLatin1String("split")))
            return QString::fromLatin1(kBlurSplitHelp);
        if (listName.contains(QLatin1String("Magnify")))
            return cmdInfo;
        // The row is added to a throwaway list just to obtain the help text a new filter starts
        // with; the node's own text is the fallback when Add gives nothing.
        TFilterInfos catalogue;
        const TFilterInfo* fresh = catalogue.Add(listName);
        return fresh ? fresh->CmdInfo : cmdInfo;
    }
    if (kind == TNodeKind::Video && !ContainsAny(listName, {"MOV", "MKV", "MP4"}))
        return cmdInfo;
    TOutputInfos catalogue;
    const TOutputInfo* fresh = catalogue.Add(listName);
    return fresh ? fresh->CmdInfo : cmdInfo;
}

bool IsImageFileName(const QString& path)
{
    // Taking the bare file name first keeps a dot in a folder name from counting. "photo.PNG"
    // gives ".png" and passes; "photo.png.txt" gives ".txt" and does not.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QString extension = name.mid(dot).toLower();
    return extension == QLatin1String(".jpg") || extension == QLatin1String(".png")
        || extension == QLatin1String(".bmp") || extension == QLatin1String(".heic");
}

// Adds to the plan without emptying it first, so the caller passes a fresh one. Everything is
// listed before the choice between image folder and single files is made.
void PlanDroppedPaths(const QStringList& paths, TDropPlan& plan)
{
    int listed = 0;
    QString listedPath;
    bool droppedFolder = false;
    for (const QString& path : paths) {
        bool folder = false;
        try {
            folder = IsDirectory(path);
        } catch (const EInOutError&) {
            continue;  // gone since the drop
        }
        // Counted after the existence check, so of two dropped paths with one gone, the other
        // still counts as a single drop.
        ++listed;
        listedPath = path;
        droppedFolder = folder;
        if (folder)
            FindFilesRecursiveEx(plan.Files, plan.Folders, plan.Sizes, plan.Created, plan.Modified, path, QString());
        else
            plan.Files.append(path);
    }
    if (listed != 1 || plan.Files.isEmpty())
        return;
    for (const QString& file : plan.Files)
        if (!IsImageFileName(file))
            return;

    plan.ImageFolder = true;
    if (droppedFolder) {
        plan.FolderPath = listedPath;
        // The size test keeps the root: "/pics//" becomes "/pics", but "/" stays "/".
        while (plan.FolderPath.size() > 1 && plan.FolderPath.endsWith(QLatin1Char('/')))
            plan.FolderPath.chop(1);
        return;
    }
    // A dropped image stands for the images of its folder and the folders below it.
    plan.FolderPath = QFileInfo(plan.Files.first()).absolutePath();
    QStringList files, folders;
    TIntList sizes, created, modified;
    // Separate lists are used because the folder may hold other files too. One index describes the
    // same file in files, sizes, created and modified.
    FindFilesRecursiveEx(files, folders, sizes, created, modified, plan.FolderPath, QString());
    // The plan still holds the dropped image from the first pass; without clearing, it would
    // appear twice.
    plan.Files.clear();
    plan.Folders.clear();
    plan.Sizes.Clear();
    plan.Created.Clear();
    plan.Modified.Clear();
    QString lastFolder;
    for (int i = 0; i < files.size(); ++i) {
        if (!IsImageFileName(files[i]))
            continue;
        plan.Files.append(files[i]);
        plan.Sizes.Add(sizes[i]);
        plan.Created.Add(created[i]);
        plan.Modified.Add(modified[i]);
        // A folder's files come together, before those of its subfolders.
        const QString folder = QFileInfo(files[i]).path();
        // Comparing with the previous folder is enough because the files of one folder come in a
        // run. Images in a, a, b add two names; a folder without images of its own adds none.
        if (folder != lastFolder) {
            lastFolder = folder;
            plan.Folders.append(ExtractLastFolderName(folder));
        }
    }
}

int LoadFirstPicture(const QStringList& files, QImage& picture)
{
    // Files that fail to load are passed over: if the first two fail and the third loads, the
    // result is 2.
    for (int i = 0; i < files.size(); ++i)
        if (LoadPictureFile(files[i], picture))
            return i;
    return -1;
}
