/*
 * Builds the main window in code and carries it from the start-up checks to the ordered teardown.
 * The constructor creates the widgets, then the menus that attach to them, and last runs
 * FormCreate, which loads the settings into the controls and creates the objects the window works
 * with. Folder and title edits both end in UpdateOutputPath, which publishes them through
 * m_ParentVars, where the preview's recording reads them. FormCreate can stop early, so handlers
 * that use those objects test them for null first. Closing saves the settings, while the
 * destructor releases the objects in order of dependence.
 */
#include "ufrmMain.h"

#include "IPC.h"
#include "KvPanel.h"
#include "uNodePanel.h"
#include "uAquaGraphite.h"
#include "uCommonLibs.h"
#include "udlgAbout.h"
#include "udlgFeedback.h"
#include "udlgNewUpdate.h"
#include "udlgSingleView.h"
#include "uHubRestore.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// Sizes in pixels. The first split of the client height follows from them: 760 - 184 - 3 leaves
// 573 for the upper part, with 3 for the handle and 184 for the footer.
const int kSideWidth = 180;
const int kBarWidth = 3;
const int kFooterHeight = 184;
const int kFooterMinimum = 150;
const int kControlBarHeight = 53;
const QColor kHeadingColour(0x0E, 0x9D, 0xE2);

// The filter list as the form holds it: the entries that begin with "-" are removed at start.
const char* const kFilterEntries[] = {
    "Stackable:", "Average blur", "Crop", "Draw grid", "Draw text (Index)", "Hue", "Horizontal flip",
    "Rotate", "Scale", "Unsharp", "Vertical flip", "Unstackable:", "-Audio2Waveform", "-Audio2Spectrum",
    "Concatenate", "Deinterlace", "Horizontal stack", "Image2Video", "Magnify", "Macroblocks", "Overlay",
    "Quantizations", "Replace audio", "Spectrum", "Split audio", "Strip audio", "Vertical stack",
    "-Video2AudioVideo", "Waveform",
};

// The output list; entries that begin with "-" are its group headings.
const char* const kOutputEntries[] = {
    "-Video:", "MOV", "MKV", "MP4", "-Still:", "BMP (Sequential)", "BMP (I-frames)", "PNG (Sequential)",
    "PNG (I-frames)", "JPG (Sequential)", "JPG (I-frames)", "-Audio:", "FLAC", "WAV", "MP3", "-Metadata:",
    "TXT (Containers)", "XML (Frames)", "PDF (Stream Hashes)", "CSV (Frame Hashes)",
};

QFrame* MakePanel(QWidget* parent, const QString& name)
{
    // The Qt parent owns the panel and deletes it, so the form keeps plain pointers to its
    // controls.
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    return panel;
}

// A heading bar: white bold text on the suite's blue.
QLabel* MakeHeading(const QString& text, QWidget* parent)
{
    auto* heading = new QLabel(text, parent);
    SetOwnBackground(heading, kHeadingColour);
    // The palette is copied only after the background call, so that writing the copy back keeps
    // whatever that call put into it.
    QPalette palette = heading->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    heading->setPalette(palette);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    heading->setFixedHeight(22);
    return heading;
}

QFrame* MakeAquaBar(QWidget* parent, const QString& name)
{
    QFrame* bar = MakePanel(parent, name);
    SetOwnBackground(bar, AquaGraphite::Aqua);
    bar->setFixedWidth(kBarWidth);
    bar->setCursor(Qt::SizeHorCursor);
    // Sets the look and the cursor shape only; what dragging the bar does is not decided here.
    return bar;
}

// The range is half open, as std::begin and std::end give it, and the rows follow the order of the
// array. Entries with a leading "-" go in like any other; FormCreate later takes them out of the
// filter list, 3 of 29, so 26 stay, while the output list keeps its own as headings.
QListWidget* MakeList(QWidget* parent, const QString& name, const char* const* begin, const char* const* end)
{
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    for (auto entry = begin; entry != end; ++entry)
        list->addItem(QString::fromLatin1(*entry));
    list->setDragEnabled(true);
    return list;
}

// Two sheets of paper, the back one offset: the usual picture for "copy".
QPixmap CopyPicture(const QColor& colour)
{
    // A rectangle drawn with a one-pixel pen reaches one pixel beyond its size, so the front sheet
    // at 5,4 with 9 x 10 covers columns 5 to 14 and rows 4 to 14 and still fits into 16 x 16.
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setPen(QPen(colour, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(1, 1, 9, 10));
    // The front sheet is filled so that it hides the part of the back sheet's outline lying under
    // it; with NoBrush both outlines would cross.
    painter.setBrush(QColor(0x2E, 0x33, 0x38));
    painter.drawRect(QRect(5, 4, 9, 10));
    painter.drawLine(7, 7, 12, 7);
    painter.drawLine(7, 9, 12, 9);
    painter.drawLine(7, 11, 10, 11);
    return picture;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TElidedLabel::TElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    // Plain text keeps QLabel from guessing the format and taking a text with angle brackets for
    // HTML. The Ignored width policy makes the layout disregard the length of the text, so a long
    // command cannot widen the window.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// A width of 0 lets the layout shrink the label to nothing; QLabel's own hint would hold the row
// at the width of the text. The height is still QLabel's.
QSize TElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

// The text is shortened anew at every painting, so a resize needs no extra handling. Only the
// drawn string is cut: text() keeps the whole command, which is what imgCopyClick puts on the
// clipboard.
void TElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(area, int(alignment()), shown);
}

// The size is fixed to that of the normal picture, so the highlighted one should have the same
// size or it will be cut or leave a margin.
TImageButton::TImageButton(const QPixmap& normal, const QPixmap& highlighted, QWidget* parent)
    : QLabel(parent), m_normal(normal), m_highlighted(highlighted)
{
    setPixmap(m_normal);
    setFixedSize(m_normal.size());
    setCursor(Qt::PointingHandCursor);
}

void TImageButton::enterEvent(QEnterEvent*)
{
    setPixmap(m_highlighted);
}

void TImageButton::leaveEvent(QEvent*)
{
    setPixmap(m_normal);
}

// Qt sends the release to the widget that got the press, even when the pointer has left it.
// Testing the position lets the user cancel a click by dragging off the picture before letting go.
void TImageButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (rect().contains(event->position().toPoint()))
        emit clicked();
}

// ---------------------------------------------------------------------------------------------

TfrmMain::TfrmMain(QWidget* parent, const TNodewickStartup& startup) : QMainWindow(parent), m_Startup(startup)
{
    setObjectName("frmMain");
    setWindowTitle(QString::fromLatin1(kNodewickTitle));
    QFont tahoma("Tahoma");
    tahoma.setPixelSize(11);  // 8 points at 96 dots per inch
    setFont(tahoma);
    // The order matters: BuildMenus hangs an action on lvInputs and FormCreate fills controls and
    // sets list columns, so the widgets must exist before both.
    BuildWindow();
    BuildMenus();
    // Client area 1010 x 760 below the menu bar, centred on the screen.
    resize(1010, 760 + menuBar()->sizeHint().height());
    // The three heights add up to 760: 573 above, the handle of 3, and 184 for the footer.
    Splitter1->setSizes({760 - kFooterHeight - kBarWidth, kFooterHeight});
    // The available area leaves out the task bar. Without a primary screen the window stays where
    // the system puts it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    FormCreate();
}

// The teardown runs in the destructor's body, while the members and the child widgets still exist;
// Qt deletes the children only afterwards.
TfrmMain::~TfrmMain()
{
    FormDestroy();
}

void TfrmMain::BuildWindow()
{
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);

    Splitter1 = new QSplitter(Qt::Vertical, central);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setHandleWidth(kBarWidth);
    // Neither part can be dragged down to nothing, so the footer keeps its minimum height and the
    // control bar stays reachable.
    Splitter1->setChildrenCollapsible(false);
    centralLayout->addWidget(Splitter1);

    // Upper part: filters, stage, outputs.
    auto* upper = new QWidget(Splitter1);
    auto* upperLayout = new QHBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->setSpacing(0);

    pnlFilters = MakePanel(upper, "pnlFilters");
    pnlFilters->setFixedWidth(kSideWidth);
    auto* filtersLayout = new QVBoxLayout(pnlFilters);
    filtersLayout->setContentsMargins(0, 0, 0, 0);
    filtersLayout->setSpacing(0);
    lblFilters = MakeHeading("Filters", pnlFilters);
    lstFilters = MakeList(pnlFilters, "lstFilters", std::begin(kFilterEntries), std::end(kFilterEntries));
    pnlFilterInfo = MakePanel(pnlFilters, "pnlFilterInfo");
    pnlFilterInfo->hide();
    filtersLayout->addWidget(lblFilters);
    filtersLayout->addWidget(lstFilters);
    filtersLayout->addWidget(pnlFilterInfo);

    pnlLeftSplitter = MakeAquaBar(upper, "pnlLeftSplitter");

    pnlStage = MakePanel(upper, "pnlStage");
    auto* stageLayout = new QVBoxLayout(pnlStage);
    stageLayout->setContentsMargins(0, 0, 0, 0);
    pnlVideo = MakePanel(pnlStage, "pnlVideo");
    SetNoStyleColours(pnlVideo);
    stageLayout->addWidget(pnlVideo);
    // Resizes of the stage arrive in eventFilter, which passes the new size on to the players.
    pnlVideo->installEventFilter(this);

    pnlOutputOptions = MakePanel(upper, "pnlOutputOptions");
    // The bar sits inside this panel, unlike the left one, which stands beside its panel. The 3
    // extra pixels therefore leave 180 for the list, the same as on the filter side.
    pnlOutputOptions->setFixedWidth(kSideWidth + kBarWidth);
    auto* outputsRow = new QHBoxLayout(pnlOutputOptions);
    outputsRow->setContentsMargins(0, 0, 0, 0);
    outputsRow->setSpacing(0);
    pnlRightSplitter = MakeAquaBar(pnlOutputOptions, "pnlRightSplitter");
    auto* outputsColumn = new QVBoxLayout;
    outputsColumn->setSpacing(0);
    lblOutputs = MakeHeading("Outputs", pnlOutputOptions);
    lstOutputs = MakeList(pnlOutputOptions, "lstOutputs", std::begin(kOutputEntries), std::end(kOutputEntries));
    outputsColumn->addWidget(lblOutputs);
    outputsColumn->addWidget(lstOutputs);
    outputsRow->addWidget(pnlRightSplitter);
    outputsRow->addLayout(outputsColumn);

    upperLayout->addWidget(pnlFilters);
    upperLayout->addWidget(pnlLeftSplitter);
    // Only the stage stretches; both side panels have fixed widths, so it takes all the change
    // when the window gets wider or narrower.
    upperLayout->addWidget(pnlStage, 1);
    upperLayout->addWidget(pnlOutputOptions);

    // Lower part: the diagram with its scroll bar above the control bar. The canvas grows below
    // the control bar when its content is taller than the space above it, and the scroll bar moves
    // it; so the footer places its parts itself (PlaceFooterParts).
    pnlFooter = MakePanel(Splitter1, "pnlFooter");
    pnlFooter->setMinimumHeight(kFooterMinimum);
    BuildDiagram();
    BuildControlBar();
    // The canvas can slide beneath the control bar. The bar must therefore paint its own
    // background and lie on top, or the diagram would show through it or cover its buttons.
    pnlOutControls->setAutoFillBackground(true);
    pnlOutControls->raise();
    pnlFooter->installEventFilter(this);

    Splitter1->addWidget(upper);
    Splitter1->addWidget(pnlFooter);
    // Height gained or lost by the window goes to the upper part first, and the footer keeps the
    // height the user gave it.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);

    // Floats above the footer; the diagram places it.
    pnlCmdInfo = new QTextBrowser(central);
    pnlCmdInfo->setObjectName("pnlCmdInfo");
    pnlCmdInfo->resize(480, 120);
    pnlCmdInfo->hide();
    connect(Splitter1, &QSplitter::splitterMoved, this, &TfrmMain::Splitter1Moved);
    BuildNodeLists();

}

// Three parts side by side: the title and the buttons have fixed widths, and the middle with the
// command and the folder takes the rest. The signals are connected at the end, so the initial
// texts and ticks set above call no handler.
void TfrmMain::BuildControlBar()
{
    pnlOutControls = MakePanel(pnlFooter, "pnlOutControls");
    pnlOutControls->setFixedHeight(kControlBarHeight);
    auto* row = new QHBoxLayout(pnlOutControls);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(6);

    pnlCaseInfo = MakePanel(pnlOutControls, "pnlCaseInfo");
    pnlCaseInfo->setFixedWidth(185);
    auto* caseLayout = new QVBoxLayout(pnlCaseInfo);
    caseLayout->setContentsMargins(0, 0, 0, 0);
    caseLayout->setSpacing(2);
    caseLayout->addWidget(new QLabel("Project Title:", pnlCaseInfo));
    edtProjectTitle = new QLineEdit("NodewickProject", pnlCaseInfo);
    edtProjectTitle->setObjectName("edtProjectTitle");
    caseLayout->addWidget(edtProjectTitle);

    pnlCenter = MakePanel(pnlOutControls, "pnlCenter");
    auto* centerLayout = new QVBoxLayout(pnlCenter);
    centerLayout->setContentsMargins(0, 0, 0, 0);
    centerLayout->setSpacing(2);
    pnlCmd = MakePanel(pnlCenter, "pnlCmd");
    SetOwnBackground(pnlCmd, AquaGraphite::InfoTooltip);
    auto* cmdLayout = new QHBoxLayout(pnlCmd);
    cmdLayout->setContentsMargins(4, 1, 4, 1);
    // The command may name outside file paths: always plain text, never HTML.
    lblCommand = new TElidedLabel("FFmpeg command shown here!", pnlCmd);
    lblCommand->setObjectName("lblCommand");
    lblCommand->setAlignment(Qt::AlignCenter);
    QPalette commandPalette = lblCommand->palette();
    commandPalette.setColor(QPalette::WindowText, AquaGraphite::Aqua);
    lblCommand->setPalette(commandPalette);
    imgCopy = new TImageButton(CopyPicture(QColor(0x4A, 0x52, 0x5A)), CopyPicture(AquaGraphite::Highlight), pnlCmd);
    imgCopy->setObjectName("imgCopy");
    imgCopy->setToolTip("Copy to clipboard");
    cmdLayout->addWidget(lblCommand, 1);
    cmdLayout->addWidget(imgCopy);
    centerLayout->addWidget(pnlCmd);

    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(4);
    folderRow->addWidget(new QLabel("Output Folder:", pnlCenter));
    edtOutputFolder = new QLineEdit(pnlCenter);
    edtOutputFolder->setObjectName("edtOutputFolder");
    // The path cannot be typed, so in this code it changes only through setText, from the folder
    // dialog or from the stored settings.
    edtOutputFolder->setReadOnly(true);
    edtOutputFolder->setToolTip("Output Folder");
    edtOutputFolder->setPlaceholderText("Output Folder Path");
    folderRow->addWidget(edtOutputFolder, 1);
    btnOutput = new QPushButton("Browse...", pnlCenter);
    btnOutput->setObjectName("btnOutput");
    Button2 = new QPushButton("Show Path", pnlCenter);
    Button2->setObjectName("Button2");
    folderRow->addWidget(btnOutput);
    folderRow->addWidget(Button2);
    centerLayout->addLayout(folderRow);

    pnlRight = MakePanel(pnlOutControls, "pnlRight");
    pnlRight->setFixedWidth(173);
    auto* rightLayout = new QGridLayout(pnlRight);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(2);
    chkReports = new QCheckBox("Reports", pnlRight);
    chkReports->setObjectName("chkReports");
    chkReports->setChecked(true);
    chkIncludeCommands = new QCheckBox("Commands", pnlRight);
    chkIncludeCommands->setObjectName("chkIncludeCommands");
    chkIncludeCommands->setChecked(true);
    chkCommands = new QCheckBox("Commands", pnlRight);
    chkCommands->setObjectName("chkCommands");
    chkCommands->setChecked(true);
    // This box is in no layout and stays hidden, but FormCreate still loads the show-commands
    // setting into it. The visible box with the same caption is chkIncludeCommands.
    chkCommands->hide();
    btnReset = new QPushButton("Reset", pnlRight);
    btnReset->setObjectName("btnReset");
    btnExecute = new QPushButton("Execute", pnlRight);
    btnExecute->setObjectName("btnExecute");
    rightLayout->addWidget(chkReports, 0, 0);
    rightLayout->addWidget(chkIncludeCommands, 1, 0);
    rightLayout->addWidget(btnReset, 0, 1);
    rightLayout->addWidget(btnExecute, 1, 1);

    row->addWidget(pnlCaseInfo);
    row->addWidget(pnlCenter, 1);
    row->addWidget(pnlRight);

    mnuCommandCopy = new QAction("Copy command", lblCommand);
    lblCommand->setContextMenuPolicy(Qt::ActionsContextMenu);
    lblCommand->addAction(mnuCommandCopy);

    connect(btnOutput, &QPushButton::clicked, this, &TfrmMain::btnOutputClick);
    connect(Button2, &QPushButton::clicked, this, &TfrmMain::Button2Click);
    connect(edtOutputFolder, &QLineEdit::textChanged, this, &TfrmMain::edtOutputFolderChange);
    connect(edtProjectTitle, &QLineEdit::textChanged, this, &TfrmMain::edtProjectTitleChange);
    // The signal is clicked, not toggled: setChecked in FormCreate does not raise it, so loading
    // the setting does not write it back.
    connect(chkReports, &QCheckBox::clicked, this, &TfrmMain::chkReportsClick);
    connect(imgCopy, &TImageButton::clicked, this, &TfrmMain::imgCopyClick);
    connect(mnuCommandCopy, &QAction::triggered, this, &TfrmMain::mnuCommandCopyClick);
    connect(btnReset, &QPushButton::clicked, this, &TfrmMain::btnResetClick);
    connect(btnExecute, &QPushButton::clicked, this, &TfrmMain::btnExecuteClick);
}

void TfrmMain::BuildMenus()
{
    QMenu* file = menuBar()->addMenu("&File");
    mnuNew = file->addAction("New", this, &TfrmMain::mnuNewClick);
    mnuNew->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    file->addSeparator();
    mnuExit = file->addAction("Exit", this, &TfrmMain::mnuExitClick);
    mnuExit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));

    QMenu* edit = menuBar()->addMenu("&Edit");
    QMenu* diagram = edit->addMenu("Diagram");
    // The menu entries share their slots with the buttons, so both ways run the same code.
    mnuExecute = diagram->addAction("Execute", this, &TfrmMain::btnExecuteClick);
    mnuReset = diagram->addAction("Reset", this, &TfrmMain::btnResetClick);

    QMenu* help = menuBar()->addMenu("&Help");
    mnuFeedback = help->addAction("Feedback...", this, &TfrmMain::mnuFeedbackClick);
    mnuAbout = help->addAction("About...", this, &TfrmMain::mnuAboutClick);

    // The source list's pop-up menu.
    nmuSourceRevealPath = new QAction("Reveal path", lvInputs);
    lvInputs->addAction(nmuSourceRevealPath);
    connect(nmuSourceRevealPath, &QAction::triggered, this, &TfrmMain::nmuSourceRevealPathClick);
}

// The texts may contain paths and error messages, which plain text shows literally. The call
// returns only after the user has answered, and while the box is open requests from other programs
// are held back by the test set in FormCreate.
void TfrmMain::ShowMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kNodewickTitle), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// The numbered steps build on each other. When the FFmpeg check fails the method returns at once,
// and the settings, project, request server, shared values and players all remain null; that is
// why the handlers test them.
void TfrmMain::FormCreate()
{
    // 1. The settings folder and its "Temp" folder; the update check already uses them.
    TAppFolders folders;
    const bool foldersReady = ResolveAppFolders(m_Startup.ProgramFolder, folders);
    AppSettingPath = folders.AppSettingPath;
    AppTempPath = folders.AppTempPath;
    if (!foldersReady) {
        // A failed result is reported in two cases: no path at all, or a path whose folders are
        // not there. When both folders exist despite the failure, the start goes on without a
        // message.
        if (AppSettingPath.isEmpty())
            ShowMessage("No folder for the settings could be found; the settings will not be kept.");
        else if (!FolderExists(AppSettingPath) || !FolderExists(AppTempPath))
            ShowMessage("The settings folder could not be created:\n" + AppSettingPath);
    }

    // 2. Update check and the opening usage record.
    m_UpdateContext.Web = m_Startup.Web;
    // The context is kept as a member because FormDestroy needs it again for the closing usage
    // record.
    m_UpdateContext.MachineId = GetMachineIdentifier();
    m_UpdateContext.UserName = GetLoginName();
    m_UpdateContext.ProcessorName = GetProcessorName();
    m_UpdateContext.ProgramFolder = m_Startup.ProgramFolder;
    m_UpdateContext.SettingsFolder = AppSettingPath;
    // A true result only sets the flag; the remaining steps still run, so the window is fully
    // built even when it has been asked to end.
    if (CheckForUpdate(this, m_UpdateContext))
        m_AskedToEnd = true;

    // 3. The FFmpeg programs.
    const QString ffmpegProblem = CheckFFmpegPrograms(m_Startup.ProgramFolder, m_Startup.FFmpegMD5,
                                                      m_Startup.FFprobeMD5);
    // An empty text means that the programs passed the check; otherwise it is the message for the
    // user.
    if (!ffmpegProblem.isEmpty()) {
        ShowMessage(ffmpegProblem);
        m_AskedToEnd = true;
        return;
    }

    // 4.
    m_CurrentSelectedIndex = -1;
    m_DiagramSlack = 0;
    m_DiagramHeight = 0;

    // 5.-6. The settings, the project and the controls bound to the settings.
    m_MySettings = std::make_unique<TNodewickSettings>();
    m_Project = std::make_unique<TProject>();
    m_Cancel = false;
    // Without a settings folder or a loadable file the controls keep what BuildControlBar gave
    // them: an empty output folder and ticked boxes.
    if (!AppSettingPath.isEmpty() && m_MySettings->LoadFile(AppSettingPath)) {
        const QString stored = m_MySettings->FolderLocation();
        // A stored folder that no longer exists, say on a drive that is not connected, is replaced
        // by the desktop in the edit box only. The setting keeps its value, so the folder is used
        // again once it is back. The change signal this raises has no effect yet, since
        // m_ParentVars is created later.
        edtOutputFolder->setText(!stored.isEmpty() && FolderExists(stored) ? stored : GetDesktopFolder());
        chkCommands->setChecked(m_MySettings->IsShowCommands());
        chkReports->setChecked(m_MySettings->IsGenerateReports());
    }

    // 7. The FFmpeg libraries are linked with the program; what they offer for hardware encoding.
    m_HardwareEncoders = GetHardwareDeviceTypeNames();

    // 8. The output lists' columns as wide as the video list's.
    for (TNodeList* list : {lvAudios, lvImages, lvReports})
        list->SetColumnWidth(lvVideos->ColumnWidth());

    // 9. Requests from other programs; a name already served (a second Nodewick) is not reported,
    // that program works without requests.
    FIPCServer = std::make_unique<TIPCServer>();
    // The handler and the deferral are set before the server is created, so that the first request
    // already finds them. The lambda holds this, so the server must be gone before the window's
    // parts are.
    FIPCServer->SetOnRecieveIpcData(
        [this](QObject* Sender, QString& ClientName, bool& ClientWaitingForResponse, QByteArray& Data) {
            OnIpcData(Sender, ClientName, ClientWaitingForResponse, Data);
        });
    // A request replaces the diagram: it waits while a dialog may hold one of its nodes or sources.
    FIPCServer->SetDeferWhile([] { return QApplication::activeModalWidget() != nullptr; });
    FIPCServer->CreateServer(QStringLiteral("MERROW_NODEWICK"));

    // 10.
    m_ParentVars = std::make_unique<TParentVars>();
    m_Players = std::make_unique<TVideoPlayers>();

    // 11. The form's hidden filter entries.
    for (int row = lstFilters->count() - 1; row >= 0; --row)
        if (lstFilters->item(row)->text().startsWith('-'))
            delete lstFilters->takeItem(row);
}

// Qt sends a show event again whenever the window is shown after being hidden, so the flag lets
// FormShow run only the first time.
void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!m_Shown) {
        m_Shown = true;
        FormShow();
    }
}

void TfrmMain::FormShow()
{
    // The first real transfer of folder and title: the texts set while the window was being built
    // came before m_ParentVars existed and were passed over.
    edtProjectTitleChange();
}

// The close is accepted whatever happens, so a failed save is reported but does not keep the
// window open.
void TfrmMain::closeEvent(QCloseEvent* event)
{
    FormCloseQuery();
    event->accept();
}

void TfrmMain::FormCloseQuery()
{
    m_Cancel = true;
    // The settings are null when FormCreate stopped early. A failed save with an empty error text
    // stays silent.
    if (m_MySettings && !m_MySettings->Save() && !m_MySettings->LastError().isEmpty())
        ShowMessage("Could not save the settings:\n" + m_MySettings->LastError());
}

void TfrmMain::FormDestroy()
{
    // The teardown also runs after an early stop in FormCreate; resetting an empty pointer does
    // nothing, so the steps need no tests.
    PostClosingUsage(m_UpdateContext);
    // No request reaches the window while it is taken apart.
    FIPCServer.reset();
    // The players refer to the project's sources and the shared values: they go first.
    m_CurrentPlayer = nullptr;
    // m_CurrentPlayer is cleared first, so that it never points at a player that has been deleted.
    m_Players.reset();
    m_MySettings.reset();
    m_Project.reset();
    m_ParentVars.reset();
    // The hub, when it runs, shows itself again.
    PostHubRestore();
}

// The node lists see every filtered event first, and a true result from them ends its handling.
// The resizes below are only observed: they go on to the base class, so the panels still process
// them.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (NodeListsEvent(watched, event))
        return true;
    // The stage can be resized before the players exist, or without them after an early stop,
    // hence the test.
    if (watched == pnlVideo && event->type() == QEvent::Resize && m_Players)
        m_Players->Resize(pnlVideo->width(), pnlVideo->height());
    if (watched == pnlFooter && event->type() == QEvent::Resize) {
        PlaceFooterParts();
        FormResize();
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TfrmMain::ProbeMediaFile(const QString& FileName, QString& ForceFormat, QString& FileInfo, QImage& bmp)
{
    // The leading :: picks the free function of the same name; without it the method would call
    // itself without end.
    return ::ProbeMediaFile(FileName, ForceFormat, FileInfo, bmp);
}

// Joins folder and title into the project's path: with the title "Clip" the output path is "Clip"
// inside the chosen folder. It runs at every keystroke in the title and creates nothing on disk.
// StartRecording refuses to start while OutputFolder is empty or missing, and puts its recordings
// under OutputPath.
void TfrmMain::UpdateOutputPath()
{
    if (!m_ParentVars)
        return;
    m_ParentVars->OutputFolder = edtOutputFolder->text();
    m_ParentVars->OutputPath = JoinPath(edtOutputFolder->text(), edtProjectTitle->text());
}

void TfrmMain::edtOutputFolderChange()
{
    UpdateOutputPath();
}

void TfrmMain::edtProjectTitleChange()
{
    UpdateOutputPath();
}

void TfrmMain::btnOutputClick()
{
    QFileDialog dialog(this, "Target output path", edtOutputFolder->text());
    dialog.setObjectName("dlgOutputFolder");
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString folder = dialog.selectedFiles().constFirst();
    // A changed text raises edtOutputFolderChange, which updates the shared paths, so nothing more
    // is needed here for them. Picking the same folder again raises no signal, and the paths are
    // already right.
    edtOutputFolder->setText(folder);
    if (m_MySettings)
        m_MySettings->SetFolderLocation(folder);
}

void TfrmMain::Button2Click()
{
    if (!edtOutputFolder->text().isEmpty())
        OpenFolderAndSelectFile(edtOutputFolder->text());
}

void TfrmMain::chkReportsClick()
{
    if (m_MySettings)
        m_MySettings->SetGenerateReports(chkReports->isChecked() ? 1 : 0);
}

void TfrmMain::imgCopyClick()
{
    // Takes the label's full text, not the shortened one on screen.
    QGuiApplication::clipboard()->setText(lblCommand->text());
}

void TfrmMain::mnuCommandCopyClick()
{
    imgCopyClick();
}

// Since closeEvent does not run, m_Cancel is not set on this path either.
void TfrmMain::mnuExitClick()
{
    // Ends the message loop without asking the window to close, so nothing is saved on this path
    // (quit() would first ask every window to close).
    QCoreApplication::exit(0);
}

void TfrmMain::mnuFeedbackClick()
{
    // The dialog lives on the stack and exec returns when it is closed; until then it counts as
    // the active modal window, so requests from other programs wait.
    TfrmFeedback feedback(this, m_Startup.Web);
    feedback.exec();
}

void TfrmMain::mnuAboutClick()
{
    TdlgAbout about(this);
    about.exec();
}
