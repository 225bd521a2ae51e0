#pragma once
// Nodewick's main window: start-up checks, the control bar, the menus and the settings it keeps
// from one run to the next. The diagram, the node lists' drawing, the preview players and
// execution fill its regions.

#include "uCommonVars.h"
#include "uMain.h"
#include "uNodeListRules.h"
#include "uNodewickSettings.h"
#include "uNodewickStartup.h"
#include "uSourceFile.h"
#include "uUpdateCheck.h"

#include <QLabel>
#include <QMainWindow>
#include <QPixmap>

#include <memory>

class QAction;
class QCheckBox;
class QFileDialog;
class QFrame;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QScrollBar;
class QSplitter;
class QTextBrowser;
class TIPCServer;
class TKvLine;
class TKvPanel;
class TNodeList;
class TNodePanel;
class TdlgSingleView;

// A label that shows its whole text when it fits and cuts the end with an ellipsis when not;
// text() stays the whole text.
class TElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit TElidedLabel(const QString& text, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A small picture that acts as a button and shows a highlighted picture under the mouse.
class TImageButton : public QLabel {
    Q_OBJECT
public:
    TImageButton(const QPixmap& normal, const QPixmap& highlighted, QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPixmap m_normal, m_highlighted;
};

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr,
                      const TNodewickStartup& startup = TNodewickStartup::ForRunningProgram());
    ~TfrmMain() override;

    // True when start-up asked the program to end (a failed FFmpeg check, or the updater runs):
    // main() returns before the message loop, where a request to end would be lost.
    bool AskedToEnd() const { return m_AskedToEnd; }

    // Opens a media file that becomes a source: its forced input format ('' or "h264"), its
    // information text and its first picture (1 x 1 without video). False when it does not open.
    bool ProbeMediaFile(const QString& FileName, QString& ForceFormat, QString& FileInfo, QImage& bmp);

    // Owned for the window's life; null until start-up created them.
    std::unique_ptr<TNodewickSettings> m_MySettings;
    std::unique_ptr<TProject> m_Project;
    std::unique_ptr<TParentVars> m_ParentVars;
    // One preview player per source; the one of the selected source is shown.
    std::unique_ptr<TVideoPlayers> m_Players;
    TdlgSingleView* m_CurrentPlayer = nullptr;
    bool m_Cancel = false;
    int m_CurrentSelectedIndex = -1;
    QString m_DraggedItem;
    int m_DiagramSlack = 0;
    int m_DiagramHeight = 0;
    // The hardware device types of the FFmpeg libraries, offered by the encoder settings.
    QStringList m_HardwareEncoders;
    // Requests from other programs of the same user; null until start-up created it.
    std::unique_ptr<TIPCServer> FIPCServer;
    // A request: "Concat" and the files, each becoming a source of a new diagram, the last one
    // with the "Concatenate" filter.
    void OnIpcData(QObject* Sender, QString& ClientName, bool& ClientWaitingForResponse, QByteArray& Data);

    // Regions.
    QFrame* pnlFilters;
    QLabel* lblFilters;
    QListWidget* lstFilters;
    QFrame* pnlFilterInfo;
    QFrame* pnlLeftSplitter;
    QFrame* pnlStage;
    QFrame* pnlVideo;
    QFrame* pnlOutputOptions;
    QLabel* lblOutputs;
    QListWidget* lstOutputs;
    QFrame* pnlRightSplitter;
    QSplitter* Splitter1;
    QFrame* pnlFooter;
    TKvPanel* pnlDiagram;
    QScrollBar* sbDiagram;
    QTextBrowser* pnlCmdInfo;

    // The diagram's node panels, their lists and buttons.
    TNodePanel* pnlInputs;
    TNodeList* lvInputs;
    QPushButton* btnAddSource;
    QPushButton* btnRemoveSource;
    TNodePanel* pnlVideoFilters;
    TNodeList* lvVideoFilters;
    QPushButton* btnRemoveVideoFilter;
    TNodePanel* pnlAudios;
    TNodeList* lvAudios;
    QPushButton* btnRemoveAudioOutput;
    TNodePanel* pnlVideos;
    TNodeList* lvVideos;
    QPushButton* btnRemoveVideoOutput;
    TNodePanel* pnlImages;
    TNodeList* lvImages;
    QPushButton* btnRemoveImageOutput;
    TNodePanel* pnlReports;
    TNodeList* lvReports;
    QPushButton* btnRemoveReportOutput;
    // The connectors between them.
    TKvLine* Input2Filter;
    TKvLine* Input2Audio;
    TKvLine* Input2Video;
    TKvLine* Input2Image;
    TKvLine* Input2Report;
    TKvLine* Filter2Audio;
    TKvLine* Filter2Video;
    TKvLine* Filter2Image;

    // The control bar.
    QFrame* pnlOutControls;
    QFrame* pnlCaseInfo;
    QLineEdit* edtProjectTitle;
    QFrame* pnlCenter;
    QFrame* pnlCmd;
    TElidedLabel* lblCommand;
    TImageButton* imgCopy;
    QLineEdit* edtOutputFolder;
    QPushButton* btnOutput;
    QPushButton* Button2;
    QFrame* pnlRight;
    QCheckBox* chkReports;
    QCheckBox* chkIncludeCommands;
    QCheckBox* chkCommands;
    QPushButton* btnReset;
    QPushButton* btnExecute;

    // Menus.
    QAction* mnuNew;
    QAction* mnuExit;
    QAction* mnuExecute;
    QAction* mnuReset;
    QAction* mnuFeedback;
    QAction* mnuAbout;
    QAction* mnuCommandCopy;
    QAction* nmuSourceRevealPath;

    // The diagram.
    // The source of the first selected row of the source list; none while the window closes.
    TSourceFile* SelectedSource() const;
    // The filter of the selected row of the filter panel.
    TFilterInfo* SelectedFilter() const;
    // Rebuilds the panels and connectors of the selected source; hides them when there is none.
    void RefreshDiagram();
    void ShowFilters(TSourceFile* source);
    void ShowOutputs(TSourceFile* source);
    void LayoutSourcePanel();
    void CenterFilterPanel();
    void LayoutOutputPanels();
    void DrawConnectors();
    // Rebuilds the source list from the project and selects its last row.
    void RefreshSourceList();
    // Empties the project and the canvas and frees the players; refused while a player is busy.
    void ResetDiagram();

    // The node lists and drag and drop.
    // Whether a drag from m_DraggedItem's catalogue may be dropped on the canvas now.
    bool DiagramDragAllowed();
    // The dragged catalogue row added to every selected source, then the diagram rebuilt.
    void pnlDiagramDragDrop();
    // The row of m_DraggedItem's catalogue added to one source under the add rules.
    void AddDraggedItem(TSourceFile* source);
    // Files and folders dropped on the source list become sources.
    void JvDropTarget1DragDrop(const QStringList& paths);
    // Whether the catalogue row may be dropped for the selected source, kept in the row's data.
    bool CatalogueRowEnabled(QListWidget* list, QListWidgetItem* item);

public slots:
    void btnOutputClick();
    void Button2Click();
    void edtOutputFolderChange();
    void edtProjectTitleChange();
    void chkReportsClick();
    void imgCopyClick();
    void mnuCommandCopyClick();
    void mnuExitClick();
    void mnuFeedbackClick();
    void mnuAboutClick();
    void mnuNewClick();
    void btnResetClick();
    // Checks the diagram, then runs its sources with outputs in the execution dialog.
    void btnExecuteClick();
    void nmuSourceRevealPathClick();
    void btnAddSourceClick();
    void btnRemoveSourceClick();
    void btnRemoveVideoFilterClick();
    void btnRemoveAudioOutputClick();
    void btnRemoveVideoOutputClick();
    void btnRemoveImageOutputClick();
    void btnRemoveReportOutputClick();
    void sbDiagramChange(int position);
    void lstFiltersDblClick();
    void lstOutputsDblClick();
    void lvInputsSelectItem();
    void lvInputsMouseUp();
    // A node's settings in the dialog its list name selects; OK writes them into the node.
    void lvVideoFiltersDblClick();
    void lvVideosDblClick();
    void lvAudiosDblClick();
    void lvReportsDblClick();
    void pnlLeftSplitterMouseUp();
    void pnlRightSplitterMouseUp();
    void Splitter1Moved();
    void FormResize();

protected:
    // Players follow the size of the video pane.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildWindow();
    void BuildControlBar();
    void BuildMenus();
    void BuildDiagram();
    void BuildNodeLists();
    // Drags on the canvas, drops on the source list, clicks on node rows, the command bar and the
    // splitter strips; true when the event was handled.
    bool NodeListsEvent(QObject* watched, QEvent* event);
    void NodeMouseUp(TNodeList* list, const QPoint& position);
    // The catalogue panel between 0 and 180 wide beside its strip of `strip` pixels.
    void ToggleCatalogue(QFrame* panel, int strip);
    void AddImageFolder(const TDropPlan& plan);
    void CatalogueDblClick(QListWidget* list);
    // A probed media file as a video source with its player; null when the project holds the path.
    TSourceFile* AddVideoSource(const QString& path, const QString& forced, const QString& info, const QImage& picture);
    // Places the canvas's scroll bar and the control bar inside the footer.
    void PlaceFooterParts();
    // Deletes the selected row's output from the list the row's kind names, then refreshes.
    void RemoveOutput(TNodeList* list, int kind);
    void ResizePlayers();
    void FormCreate();
    void FormShow();
    void FormCloseQuery();
    void FormDestroy();
    // Plain message boxes over the window.
    void ShowMessage(const QString& text);
    void UpdateOutputPath();

    TNodewickStartup m_Startup;
    TUpdateContext m_UpdateContext;
    bool m_AskedToEnd = false;
    bool m_Shown = false;
    // Events reach the window's filter while it is built; the node lists' parts exist after this.
    bool m_NodeListsBuilt = false;
};
