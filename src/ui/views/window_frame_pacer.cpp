/*
 * Collects tasks in a list that either afterAnimating or the single-shot timer drains; whichever
 * comes first takes the whole list, and the other finds it empty.
 */
#include "ui/views/window_frame_pacer.h"

#include <QQuickWindow>

namespace kds {

WindowFramePacer::WindowFramePacer(QQuickWindow* window, QObject* parent) : QObject(parent), _window(window) {
    _fallback.setSingleShot(true);
    _fallback.setInterval(kFallback);
    connect(&_fallback, &QTimer::timeout, this, &WindowFramePacer::_run);
    if (window) connect(window, &QQuickWindow::afterAnimating, this, &WindowFramePacer::_run);
}

void WindowFramePacer::beforeNextFrame(std::function<void()> task) {
    _tasks.push_back(std::move(task));
    // An earlier waiting task has already started the timer; restarting it on each call would keep
    // postponing the fallback.
    if (_tasks.size() > 1) return;
    if (_window) _window->update();
    _fallback.start();
}

void WindowFramePacer::_run() {
    if (_tasks.empty()) return;
    _fallback.stop();
    // A task may ask for the next frame again.
    std::vector<std::function<void()>> tasks = std::move(_tasks);
    _tasks.clear();
    for (auto& task : tasks) task();
}

} // namespace kds
