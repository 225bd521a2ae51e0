#pragma once
// The arithmetic of Nodewick's diagram canvas, apart from its widgets: where the source, filter
// and output panels go, how far the canvas scrolls, which connectors show where and with which
// caption, and at which level (source or filter chain) each output hangs. The main window feeds
// these with the sizes of its panels and rows and applies the results.

#include "uSourceFile.h"

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>

// Height of a node panel's header; the connectors end at its level.
constexpr int kNodeHeaderHeight = 24;
// Space below a panel's rows.
constexpr int kNodePanelPadding = 5;
// The source panel's fixed left.
constexpr int kSourcePanelLeft = 7;

struct TSourcePanelLayout {
    int Top = 0;
    int Height = 0;
    int ColumnWidth = 0;
};

// The source panel fills four fifths of the canvas height, centred; its left stays put.
TSourcePanelLayout LayoutSourcePanel(int canvasHeight, int listWidth);

struct TFilterPanelLayout {
    int Left = 0;
    int Top = 0;
    int ColumnWidth = 0;
};

// The filter panel sits in the middle of the canvas.
TFilterPanelLayout CenterFilterPanel(const QSize& canvas, const QSize& panel, int listWidth);

// The four output panels, top to bottom in this order.
enum TOutputPanel { opAudio, opVideo, opImage, opReport, opCount };

// The output panel of a FileType ("Audio", "Video", "Image", "Report"); opCount for any other.
TOutputPanel OutputPanelOf(const QString& fileType);

struct TOutputPanelInput {
    bool Visible = false;
    int Width = 0;
    int RowsHeight = 0;  // the sum of its rows' display heights
};

struct TOutputLayoutInput {
    int CanvasWidth = 0;
    std::array<TOutputPanelInput, opCount> Panels;
    bool FilterVisible = false;
    int FilterBottom = 0;
    int FooterHeight = 0;
    int ControlBarHeight = 0;
};

struct TOutputLayout {
    std::array<QRect, opCount> Panels;  // null for hidden panels
    int DiagramHeight = 0;  // the lowest bottom of the output panels
    int DiagramSlack = 0;   // how far the canvas scrolls
    bool ScrollEnabled = false;
    int ScrollMaximum = 0;  // set only while ScrollEnabled
    int CanvasHeight = 0;
    bool CanvasTopToZero = false;  // the content fits: the canvas goes back to the top
};

// Stacks the visible output panels at the canvas's right and sizes the canvas: when the panels
// reach below the area above the control bar, the canvas grows and the scroll bar moves it.
TOutputLayout LayoutOutputPanels(const TOutputLayoutInput& input);

// The connectors of the canvas.
enum TConnector {
    cnInput2Filter,
    cnInput2Audio,
    cnInput2Video,
    cnInput2Image,
    cnInput2Report,
    cnFilter2Audio,
    cnFilter2Video,
    cnFilter2Image,
    cnCount
};

// Which way a connector runs from its start (left) to its end (right).
enum class TConnectorPoint { Top2Boom, Bottom2Top };

struct TConnectorPlace {
    bool Visible = false;
    QRect Rect;
    TConnectorPoint PointType = TConnectorPoint::Top2Boom;
    int LeftTopPos = 0;
    QString Caption;
};

struct TConnectorInput {
    QRect Source;  // the source panel
    bool FilterVisible = false;
    QRect Filter;  // the filter panel
    std::array<QRect, opCount> Panels;  // the output panels
    // The FileType of every output in list order, after RelevelOutputs.
    QStringList FilterLevelTypes;
    QStringList SourceLevelTypes;
    TSourceType SourceType = TSourceType::Video;
    // An image folder whose first filter wraps its pictures into a video.
    bool Wrapped = false;
    // The caption Input2Filter has now: an image folder keeps it.
    QString Input2FilterCaption;
    int HeaderHeight = kNodeHeaderHeight;
};

// The eight connectors for the panels as they stand; hidden ones keep their captions.
std::array<TConnectorPlace, cnCount> DrawConnectors(const TConnectorInput& input);

// Whether the first filter of an image folder's chain wraps the pictures ("Wrap=Yes").
bool IsWrappedImageFolder(const TSourceFile& source);

// Places every output of the source at the level its chain asks for: without filters all at the
// source; with filters video and image outputs at the chain, reports at the source, audio at the
// source unless the chain splits the audio or trims. Outputs move as they are (the same objects).
void RelevelOutputs(TSourceFile& source);
