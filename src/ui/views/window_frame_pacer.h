#pragma once
// A FramePacer over a Qt Quick window: the tasks run on the interface's
// thread when the window has advanced its animations for the next frame
// (afterAnimating), just before the scene is synchronised, so what they
// change is drawn in that frame. Asking for a task also asks the window for
// a frame. A window that draws no frame (hidden, minimised, gone) still gets
// its tasks run after kFallback.
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

#include "core/async/frame_pacer.h"

class QQuickWindow;

namespace kds {

class WindowFramePacer final : public QObject, public FramePacer {
public:
    static constexpr std::chrono::milliseconds kFallback{100};

    explicit WindowFramePacer(QQuickWindow* window, QObject* parent = nullptr);

    void beforeNextFrame(std::function<void()> task) override;

private:
    void _run();

    QPointer<QQuickWindow> _window;
    std::vector<std::function<void()>> _tasks;
    QTimer _fallback;
};

} // namespace kds
