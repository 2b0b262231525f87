// The entries of the sound list: the folder's WAVE files and matching
// subfolders, in the order the list keeps them.
#pragma once

#include <QString>
#include <QStringList>

class QComboBox;

namespace redisc {

inline const char* kNoSoundEntry = "@No Sound Selected";

// The list's order: case-insensitive, with symbols before digits and digits
// before letters, so "@No Sound Selected" leads every file name.
bool sound_list_less(const QString& a, const QString& b);

// "*.wav" entries of `folder` (the pattern matched without regard to case):
// plain files that are not hidden, and subfolders, whose names come in square
// brackets. Unsorted.
QStringList sound_entries(const QString& folder);

// Adds `text` to a sorted drop-down list at its place; returns the index.
int insert_sorted(QComboBox& list, const QString& text);

}  // namespace redisc
