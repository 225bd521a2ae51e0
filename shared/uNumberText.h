// Numbers read from and written into the texts that go to FFmpeg and into the settings of nodes:
// whole and decimal numbers with a default, rounding with halves to the even neighbour, and
// decimals written with "." whatever the user's locale.
#pragma once

#include <QString>

#include <cstdint>

// Rounds to the nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4): the rounding
// of every duration, sample count, tick count and layout size in the suite.
int64_t RoundHalfEven(double value);

// Rounds to `decimals` places after the point, halves to even on the scaled value
// (29.975 -> 29.98 at 2 places as the value is stored). decimals below 0 count as 0.
double RoundHalfEven(double value, int decimals);

// The whole number the text holds (blanks around it allowed); `fallback` when it holds anything
// else or a number outside int's range.
int IntFromText(const QString& text, int fallback);

// The decimal number the text holds, written with "." (FFmpeg's and the nodes' texts), blanks
// around it allowed; `fallback` when it holds anything else, infinity or NaN.
double DecimalFromText(const QString& text, double fallback);

// The shortest text with "." that reads back as the value: 25 -> "25", 29.97 -> "29.97",
// -0.0 -> "0"; never an exponent or a group separator. NaN and infinities give "0".
QString DecimalText(double value);

// The value rounded to at most `decimals` places, written as DecimalText does: trailing zeros
// and a lone point are dropped (23.976 at 2 places -> "23.98", 25.0 -> "25").
QString DecimalText(double value, int decimals);
