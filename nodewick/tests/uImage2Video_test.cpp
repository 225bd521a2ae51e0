#include "uImage2Video.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

const char kDefaults[] = "SortBy=File:FrameRate=25:Resolution=1920x1080:Interpolation=NN:BkColor=0:"
                         "Segmentation=0:SegmentBy=Images:Naming=:Range=:Wrap=Yes";

QStringList Values(const TImage2Video& v)
{
    return {v.SortBy,       v.FrameRate, v.Resolution, v.Interpolation, v.BkColor,
            v.Segmentation, v.SegmentBy, v.Naming,     v.Range,         v.Wrap};
}

TEST(Image2VideoText, DefaultsWriteTheTenFieldsAndReadBackUnchanged)
{
    const TImage2Video defaults;
    EXPECT_EQ(defaults.AsString(), kDefaults);
    TImage2Video read;
    read.SortBy = "Modified";
    read.Naming = "stale";
    read.Parse(kDefaults);
    EXPECT_EQ(read.AsString(), kDefaults);
    EXPECT_EQ(Values(read), Values(defaults));
}

struct ParseCase {
    const char* name;
    const char* text;
    QStringList values;  // SortBy ... Wrap
};

const ParseCase kParseCases[] = {
    {"the catalogue's placeholders",
     "SortBy=X:FrameRate=Rate:Resolution=WxH:Interpolation=I:BkColor=C:Segmentation=N:SegmentBy=Folders:"
     "Naming=N:Range=Yes:Wrap=No",
     {"X", "Rate", "WxH", "I", "C", "N", "Folders", "N", "Yes", "No"}},
    {"a key repeated inside its field",
     "SortBy=Created:FrameRate=25:Resolution=1280x722:Interpolation=BC:BkColor=255:Segmentation=10:"
     "SegmentBy=Images:Naming=Naming=a:Range=:Wrap=No",
     {"Created", "25", "1280x722", "BC", "255", "10", "Images", "a", "", "No"}},
    {"a key anywhere in its field", "SortBy=FileSortBy=:FrameRate=2FrameRate=5",
     {"File", "25", "", "", "", "", "", "", "", ""}},
    {"the locale's decimal comma stays",
     "SortBy=File:FrameRate=119,88:Resolution=1920x1080:Interpolation=NN:BkColor=0:Segmentation=0:"
     "SegmentBy=Folders:Naming=[FOLDER_NAME]:Range=:Wrap=Yes",
     {"File", "119,88", "1920x1080", "NN", "0", "0", "Folders", "[FOLDER_NAME]", "", "Yes"}},
    {"fields by position, not by key",
     "Wrap=No:SortBy=Modified:FrameRate=30:Resolution=640x480:Interpolation=BL:BkColor=1:Segmentation=2:"
     "SegmentBy=Seconds:Naming=x:Range=",
     {"Wrap=No", "SortBy=Modified", "FrameRate=30", "Resolution=640x480", "Interpolation=BL", "BkColor=1",
      "Segmentation=2", "SegmentBy=Seconds", "Naming=x", "Range="}},
    {"values without keys", "Modified:30:640x480:BL:1:2:Seconds:x::No",
     {"Modified", "30", "640x480", "BL", "1", "2", "Seconds", "x", "", "No"}},
    {"an empty text", "", {"", "", "", "", "", "", "", "", "", ""}},
    {"more than ten fields: the rest is not read", "a:b:c:d:e:f:g:h:i:j:k:l",
     {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
    {"letter case of a key is its own", "sortby=File", {"sortby=File", "", "", "", "", "", "", "", "", ""}},
};

TEST(Image2VideoText, ParseTakesFieldsByPositionAndRemovesTheirKeys)
{
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.name);
        TImage2Video v;
        v.Parse(c.text);
        EXPECT_EQ(Values(v), c.values);
    }
}

TEST(Image2VideoText, AsStringJoinsTheKeysAndValuesInOrder)
{
    TImage2Video v;
    v.SortBy = "Modified";
    v.FrameRate = "119,88";
    v.Resolution = "1280x722";
    v.Interpolation = "None";
    v.BkColor = "16711680";
    v.Segmentation = "1";
    v.SegmentBy = "Folders";
    v.Naming = "[FOLDER_NAME]";
    v.Wrap = "No";
    const QString text = v.AsString();
    EXPECT_EQ(text, "SortBy=Modified:FrameRate=119,88:Resolution=1280x722:Interpolation=None:BkColor=16711680:"
                    "Segmentation=1:SegmentBy=Folders:Naming=[FOLDER_NAME]:Range=:Wrap=No");
    TImage2Video read;
    read.Parse(text);
    EXPECT_EQ(Values(read), Values(v));
}

}  // namespace
