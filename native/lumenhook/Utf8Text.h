#pragma once
// The library's texts are UTF-8: conversion of Latin-1 window names and cuts that never split a
// character.

#include <string>
#include <string_view>

namespace lumenhook {

// The longest prefix of text of at most maxBytes bytes that ends at a character boundary (a byte
// cut could leave half a character behind).
std::string_view CutUtf8(std::string_view text, size_t maxBytes);

std::string Latin1ToUtf8(std::string_view latin1);

// Copies text, cut by CutUtf8 to size - 1 bytes, with its NUL into dst. Returns 1 when what was
// copied is not empty, else 0. Nothing is written when dst is null or size is below 1.
int CopyTextOut(std::string_view text, char* dst, int size);

}  // namespace lumenhook
