/*
 * Orders and fills the sound drop-down. sound_list_less compares strings character by character
 * after case folding, ranking symbols below digits and digits below letters. sound_entries lists a
 * folder's WAVE files and its subfolders in brackets, and insert_sorted places one new entry by
 * that order.
 */
#include "app/sound_list.h"

#include <QComboBox>
#include <QDir>

namespace redisc {

namespace {
int rank(QChar c) {
    if (c.isLetter()) return 2;
    if (c.isDigit()) return 1;
    return 0;
}
}  // namespace

bool sound_list_less(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const QChar x = a[i].toCaseFolded(), y = b[i].toCaseFolded();
        if (x == y) continue;
        if (rank(x) != rank(y)) return rank(x) < rank(y);
        return x < y;
    }
    // When one string is a prefix of the other, the shorter comes first, so "ab" sorts before
    // "abc".
    return a.size() < b.size();
}

QStringList sound_entries(const QString& folder) {
    QDir dir(folder);
    dir.setNameFilters({"*.wav"});
    // No QDir::Hidden and no QDir::System: hidden and special files stay out.
    dir.setFilter(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    QStringList out;
    for (const QFileInfo& entry : dir.entryInfoList()) {
        if (entry.isDir())
            out << "[" + entry.fileName() + "]";
        else
            out << entry.fileName();
    }
    return out;
}

int insert_sorted(QComboBox& list, const QString& text) {
    int index = 0;
    while (index < list.count() && !sound_list_less(text, list.itemText(index))) ++index;
    list.insertItem(index, text);
    return index;
}

}  // namespace redisc
