#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <string>

#include "core/errors.h"
#include "services/audio/qt_audio_player.h"

#if defined(__linux__)
#include <dlfcn.h>
#endif

namespace kds {

namespace {

using CreateAudioPlayer = AudioPlayer* (*)();

// The folders `app_audio` may be in: the program's own (where the runner
// keeps `app`), then the one this library was loaded from.
QStringList playerFolders() {
    QStringList folders{QCoreApplication::applicationDirPath()};
#if defined(__linux__)
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&makeQtAudioPlayer), &info) != 0 && info.dli_fname != nullptr) {
        const QString own = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
        if (!folders.contains(own)) folders.append(own);
    }
#endif
    return folders;
}

// The library's entry; a second call only finds the library loaded.
CreateAudioPlayer playerEntry() {
    QString errors;
    for (const QString& folder : playerFolders()) {
        // Never unloaded: the player's code and Qt Multimedia stay to the end.
        QLibrary library(QDir(folder).filePath(QStringLiteral("app_audio")));
        if (const auto create = reinterpret_cast<CreateAudioPlayer>(library.resolve(kCreateAudioPlayerSymbol))) {
            return create;
        }
        errors = library.errorString();
    }
    throw StateError("cannot load the sound player: " + errors.toStdString());
}

} // namespace

std::unique_ptr<AudioPlayer> makeQtAudioPlayer() {
    return std::unique_ptr<AudioPlayer>(playerEntry()());
}

void loadQtAudioPlayer() {
    (void)playerEntry();
}

} // namespace kds
