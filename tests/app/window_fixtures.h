// What the window's tests share: dialogs answered from a script, images made
// by genisoimage, and a command run without a window.
#pragma once

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "app/converter_app.h"
#include "app/dialog_service.h"
#include "app/main_dialog.h"
#include "app/off_thread.h"
#include "commands/command_table.h"
#include "platform/stop_check.h"
#include "support/recording_view.h"

namespace redisc::testing {

// Answers every dialog from queues the test fills; records what was asked.
class ScriptedDialogs : public DialogService {
public:
    struct Message {
        QString caption, text;
        QMessageBox::Icon icon;
    };
    std::vector<Message> messages;
    QStringList questions;          // OK / Cancel
    QStringList replace_questions;  // Yes / No
    std::deque<bool> ok_answers;  // empty: Cancel
    std::deque<bool> yes_answers;  // empty: No
    QStringList yes_no_captions;
    std::deque<std::optional<QString>> open_answers, save_answers, folder_answers;  // empty: cancelled
    QString last_open_start, last_save_start, last_folder_title, last_folder_start;
    QList<FileFilter> last_open_filters, last_save_filters;
    int opens = 0;
    std::function<void(QDialog&)> on_exec;
    bool url_opens = true;
    QList<QUrl> urls;
    std::function<void()> on_message;

    void message(QWidget*, const QString& caption, const QString& text, QMessageBox::Icon icon) override {
        messages.push_back({caption, text, icon});
        if (on_message) on_message();
    }
    bool ok_cancel(QWidget*, const QString&, const QString& text) override {
        questions << text;
        if (ok_answers.empty()) return false;
        bool answer = ok_answers.front();
        ok_answers.pop_front();
        return answer;
    }
    bool yes_no(QWidget*, const QString& caption, const QString& text) override {
        replace_questions << text;
        yes_no_captions << caption;
        if (yes_answers.empty()) return false;
        bool answer = yes_answers.front();
        yes_answers.pop_front();
        return answer;
    }
    static std::optional<QString> take(std::deque<std::optional<QString>>& queue) {
        if (queue.empty()) return std::nullopt;
        auto answer = queue.front();
        queue.pop_front();
        return answer;
    }
    std::optional<QString> open_file(QWidget*, const QString& start, const QList<FileFilter>& filters) override {
        ++opens;
        last_open_start = start;
        last_open_filters = filters;
        return take(open_answers);
    }
    QStringList choice_items;                      // the items of the last choice offered
    std::deque<std::optional<QString>> choices;  // empty: cancelled
    std::optional<QString> choose(QWidget*, const QString&, const QString&, const QStringList& items) override {
        choice_items = items;
        return take(choices);
    }
    std::optional<QString> save_file(QWidget*, const QString& start, const QList<FileFilter>& filters) override {
        last_save_start = start;
        last_save_filters = filters;
        return take(save_answers);
    }
    std::optional<QString> folder(QWidget*, const QString& title, const QString& start) override {
        last_folder_title = title;
        last_folder_start = start;
        return take(folder_answers);
    }
    int exec(QDialog& dialog) override {
        if (on_exec) on_exec(dialog);
        return 0;
    }
    bool open_url(const QUrl& url) override {
        urls << url;
        return url_opens;
    }
    QString last_text() const { return messages.empty() ? QString() : messages.back().text; }
};

// Holds every listing off the window's thread until an event of the
// window's thread opens the gate, or until the listing is stopped; a wait
// that ends otherwise (the window's thread blocked by the listing) is
// counted in `stuck`, which a test expects to stay 0.
struct ListingGate {
    std::atomic<bool> open{false};
    std::atomic<int> stopped{0}, stuck{0};

    ListingGate() {
        OffThread::set_start_hook([this] {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!open.load() && !stop_asked()) {
                if (std::chrono::steady_clock::now() > give_up) return void(++stuck);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (!open.load()) ++stopped;
        });
    }
    ~ListingGate() { OffThread::set_start_hook({}); }
    ListingGate(const ListingGate&) = delete;
    ListingGate& operator=(const ListingGate&) = delete;
};

inline void write_bytes(const QString& path, qint64 offset, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(offset));
    QCOMPARE(file.write(bytes), bytes.size());
}

inline QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void shell(const QString& command) {
    QCOMPARE(std::system(command.toLocal8Bit().constData()), 0);
}

// A small game tree and real ISO 9660 images of it with a PS2 CD's or a PSP
// UMD's identification bytes.
inline void make_tree(const QString& tree) {
    QDir().mkpath(tree + "/DATA");
    QFile cnf(tree + "/SYSTEM.CNF");
    QVERIFY(cnf.open(QIODevice::WriteOnly));
    cnf.write("BOOT2 = cdrom0:\\SLUS_000.00;1\r\nVER = 1.00\r\n");
    cnf.close();
    QFile data(tree + "/DATA/MOVIE.PSS");
    QVERIFY(data.open(QIODevice::WriteOnly));
    QByteArray block(2048 * 300, '\0');
    for (int i = 0; i < block.size(); ++i) block[i] = char((i * 7 + i / 2048) & 0xFF);
    data.write(block);
}

inline void make_image(const QString& tree, const QString& image, bool psp) {
    shell(QString("genisoimage -quiet -o '%1' '%2'").arg(image, tree));
    write_bytes(image, 0x8400, "CD-XA001");
    const QByteArray id = psp ? "PSP GAME" : "PLAYSTATION";
    write_bytes(image, 0x8008, id);
    write_bytes(image, 0x823E, id);
}

// DIR/game.iso: a PSP image large enough (MIB of bytes that do not compress)
// that converting it runs for a while.
inline void make_big_psp_image(const QString& dir, int mib = 24) {
    make_tree(dir + "/tree");
    QFile big(dir + "/tree/DATA/BIG.DAT");
    QVERIFY(big.open(QIODevice::WriteOnly));
    QByteArray noise(1 << 20, '\0');
    for (int i = 0; i < mib; ++i) {
        for (int k = 0; k < noise.size(); ++k) noise[k] = char(((k + i * 7919) * 2654435761u) >> 13);
        big.write(noise);
    }
    big.close();
    make_image(dir + "/tree", dir + "/game.iso", true);
}

// Runs a command of the table without a window, to make another command's input
// (iso2iml writes its IML beside the image); `edc_ecc`: iso2bin writes each
// sector's real EDC and ECC.
inline void run_core(const char* command, const QString& path, bool edc_ecc = false) {
    const CommandEntry* entry = find_command(command);
    QVERIFY(entry && entry->run);
    const QFileInfo info(path);
    RecordingView view((info.absolutePath() + "/").toStdString(), info.fileName().toStdString());
    view.edc_ecc = edc_ecc;
    view.save_path = (info.absolutePath() + "/" + info.completeBaseName() + ".iml").toStdString();
    ConversionContext ctx(view);
    entry->run(ctx);
    QCOMPARE(int(ctx.outcome()), int(Outcome::Completed));
}

inline QPushButton* button(MainDialog& dialog, DialogId id) {
    return qobject_cast<QPushButton*>(dialog.control(id));
}

// A menu item's text as the menu shows it, its Alt letter's '&' left out.
inline QString menu_text(const QAction* action) { return QString(action->text()).remove('&'); }

inline QList<int> enabled_commands(MainDialog& dialog) {
    QList<int> out;
    for (Control button : kCommandButtons)
        if (dialog.control(dialog_id(button))->isEnabled()) out << int(dialog_id(button));
    std::sort(out.begin(), out.end());
    return out;
}

// A window test program's main: settings of its own, the program's identity,
// resources and fonts, then the test object's slots.
template <class Test>
int run_window_tests(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    set_app_identity();
    init_app_resources();
    use_window_fonts();
    Test test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace redisc::testing
