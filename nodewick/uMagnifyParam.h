#pragma once
// The settings of the "Magnify" filter and their text form, the magnify text, which the filter
// node keeps in its Internal text: the magnifier dialog writes it, the magnify renderer and the
// workflow report read it.

#include "UIntList.h"

#include <QString>

#include <cstdint>

// One text element on the magnify canvas: the frame counter, or one free text.
class TMagnifyText {
public:
    int32_t PosX = 0;
    int32_t PosY = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t FontSize = 0;
    int32_t FontColor = 0;
    int32_t BkColor = 0;
    QString Text;

    // Eight fields joined by ":"; the text last, with the characters that delimit the magnify
    // text written as "%" and two hex digits and every ":" as a tab.
    QString Class2String() const;
    // Reads a record as Class2String writes it. A blank record changes nothing; the fields a
    // short record lacks keep their values. Raises EConvertError for a number field that is not
    // a whole number, with the fields before it already set.
    void String2Class(const QString& sRecord);
};

// The magnify settings: canvas, region, thumbnail, magnified view, frame counter and free texts.
class TMagnifyParam {
public:
    TMagnifyParam();
    ~TMagnifyParam();
    TMagnifyParam(const TMagnifyParam&) = delete;
    TMagnifyParam& operator=(const TMagnifyParam&) = delete;

    // Defaults for a canvas of wCanvas x hCanvas with a thumbnail of wThumbnail x hThumbnail at its
    // bottom-left corner and the magnified view at its top-right corner.
    void Init(int wCanvas, int hCanvas, int wThumbnail, int hThumbnail);

    // Each reads one part of the magnify text, without its key. Raise EConvertError as
    // TMagnifyText::String2Class does.
    void SetCanvas(const QString& part);
    void SetRegion(const QString& part);
    void SetThumbnail(const QString& part);
    void SetMagnify(const QString& part);
    void SetFrameCounter(const QString& part);
    void SetFull(const QString& part);

    // False for an empty text or one of fewer than four parts, which changes nothing.
    bool String2Class(const QString& str);
    QString Class2String() const;
    // The one-line summary of the workflow report.
    QString Class2Report() const;

    void ClearTexts();
    void AddText(const QString& str);
    // Owned by the list; nullptr for a negative index; raises EStringListError at or past
    // TextCount().
    TMagnifyText* GetText(int idx) const;
    int TextCount() const { return m_Texts.Count(); }

    double xBmp2Thumbnail() const { return m_xBmp2Thumb; }
    double yBmp2Thumbail() const { return m_yBmp2Thumb; }
    double xRegion2Magnify() const { return m_xRegion2Magnify; }
    void SetxRegion2Magnify(double value) { m_xRegion2Magnify = value; }
    double yRegion2Magnify() const { return m_yRegion2Magnify; }
    void SetyRegion2Magnify(double value) { m_yRegion2Magnify = value; }

private:
    void ReadTexts(const QString& part);

    TIntList m_Texts;  // objects: TMagnifyText, owned
    double m_xBmp2Thumb = 1.0;
    double m_yBmp2Thumb = 1.0;
    double m_xRegion2Magnify = 1.0;
    double m_yRegion2Magnify = 1.0;

public:
    TMagnifyText FrameCounter;
    int64_t Counter = 0;
    // The renderer's layers; not owned and not part of the text.
    void* oLyrFrame = nullptr;
    void* oLyrRegion = nullptr;
    void* oLyrThumbanil = nullptr;
    void* oLyrFrameCounter = nullptr;
    // The region in source-frame pixels.
    int32_t FullX = 0;
    int32_t FullY = 0;
    int32_t FullW = 0;
    int32_t FullH = 0;
    int32_t CanvasWidth = 0;
    int32_t CanvasHeight = 0;
    int32_t CanvasColor = 0;
    // The region in thumbnail pixels.
    int32_t RegionX = 0;
    int32_t RegionY = 0;
    int32_t RegionWidth = 100;
    int32_t RegionHeight = 100;
    int32_t RegionColor = 0;
    int32_t RegionThickness = 0;
    int32_t ThumbnailX = 0;
    int32_t ThumbnailY = 0;
    int32_t ThumbnailWidth = 300;
    int32_t ThumbnailHeight = 300;
    int32_t ThumbnailColor = 12632256;
    int32_t ThumbnailDarkness = 80;
    int32_t ThumbnailIncludeFrameCounter = 0;
    int32_t ThumbnailFrameCounterStart = 0;
    int32_t ThumbnailVisible = 1;
    int32_t MagnifyX = 0;
    int32_t MagnifyY = 0;
    int32_t MagnifyWidth = 0;
    int32_t MagnifyHeight = 0;
    int32_t MagnifyBrightness = 0;
    int32_t MagnifyContrast = 0;
    QString MagnifyInterpolation;
    double MagnifyZoom = 0.0;
};
