#include "session/windows_session_end.h"

#include "step/step_table.h"

#include <QFile>
#include <QSaveFile>

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <windows.h>
#endif

namespace orvi {

QString shutdown_block_reason() { return QStringLiteral("Updating the Orvi box — do not turn off the computer"); }

namespace {

class FileShutdownBlock final : public ShutdownBlock {
public:
    explicit FileShutdownBlock(QString path) : path_(std::move(path)) {}
    void set_reason(const QString& reason) override {
        QSaveFile file(path_);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(reason.toUtf8());
            file.commit();
        }
    }
    void clear_reason() override { QFile::remove(path_); }

private:
    QString path_;
};

}  // namespace

std::unique_ptr<ShutdownBlock> make_file_shutdown_block(const QString& path) {
    return std::make_unique<FileShutdownBlock>(path);
}

// ---- Windows: the window messages of the session's end and the block reason ---------------------------------

#ifdef Q_OS_WIN

namespace {

// ShutdownBlockReasonCreate / Destroy work only from the thread that made the window: both run on the
// face's UI thread, where the window lives.
class WindowShutdownBlock final : public ShutdownBlock {
public:
    explicit WindowShutdownBlock(HWND window) : window_(window) {}
    void set_reason(const QString& reason) override {
        ShutdownBlockReasonCreate(window_, reinterpret_cast<LPCWSTR>(reason.utf16()));
    }
    void clear_reason() override { ShutdownBlockReasonDestroy(window_); }

private:
    HWND window_;
};

// Windows answers: lParam carries ENDSESSION_CRITICAL when the end is forced; WM_ENDSESSION's wParam is
// false when the end was cancelled (by this program or another).
LRESULT answer(WindowsSessionEnd* owner, UINT message, WPARAM wparam, LPARAM lparam, bool* handled) {
    *handled = false;
    if (message == WM_QUERYENDSESSION) {
        if (!owner->may_end_windows_session((lparam & ENDSESSION_CRITICAL) != 0)) {
            *handled = true;
            return FALSE;
        }
        return TRUE;
    }
    if (message == WM_ENDSESSION && wparam) owner->end_of_windows_session();
    return 0;
}

// The windows: Qt runs the application's native event filters for every message of its windows before
// it turns the session's end into commitDataRequest / aboutToQuit.
class SessionEndFilter final : public QAbstractNativeEventFilter {
public:
    explicit SessionEndFilter(WindowsSessionEnd* owner) : owner_(owner) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override {
        if (type != "windows_generic_MSG" && type != "windows_dispatcher_MSG") return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message != WM_QUERYENDSESSION && msg->message != WM_ENDSESSION) return false;
        bool handled = false;
        const LRESULT answered = answer(owner_, msg->message, msg->wParam, msg->lParam, &handled);
        if (handled && result) *result = answered;
        return handled;  // otherwise Qt answers as well (commitDataRequest, aboutToQuit)
    }

private:
    WindowsSessionEnd* owner_;
};

// The console face: a console program with user32 loaded gets no CTRL_LOGOFF_EVENT / CTRL_SHUTDOWN_EVENT,
// and Windows sends the session's end only to top-level windows (a message-only window gets none). A
// hidden top-level window on the main thread, whose messages Qt's event dispatcher pumps, receives it.
LRESULT CALLBACK hidden_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* owner = reinterpret_cast<WindowsSessionEnd*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (owner && (message == WM_QUERYENDSESSION || message == WM_ENDSESSION)) {
        bool handled = false;
        return answer(owner, message, wparam, lparam, &handled);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

const wchar_t HIDDEN_WINDOW_CLASS[] = L"OrviUpdaterSessionEnd";

}  // namespace

struct WindowsSessionEnd::Native {
    std::unique_ptr<SessionEndFilter> filter;
    HWND hidden = nullptr;
    ~Native() {
        if (filter && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(filter.get());
        if (hidden) DestroyWindow(hidden);
    }
};

bool WindowsSessionEnd::watch(quintptr window) {
    if (native_) return true;
    auto native = std::make_unique<Native>();
    HWND target = reinterpret_cast<HWND>(window);
    if (target) {
        if (!QCoreApplication::instance()) return false;
        native->filter = std::make_unique<SessionEndFilter>(this);
        QCoreApplication::instance()->installNativeEventFilter(native->filter.get());
    } else {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class = {};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = hidden_window_procedure;
        window_class.hInstance = instance;
        window_class.lpszClassName = HIDDEN_WINDOW_CLASS;
        if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
        // Top-level (no parent, not HWND_MESSAGE) and never shown.
        target = CreateWindowExW(0, HIDDEN_WINDOW_CLASS, L"Orvi Firmware Updater", WS_OVERLAPPED, 0, 0, 0, 0,
                                 nullptr, nullptr, instance, nullptr);
        if (!target) return false;
        SetWindowLongPtrW(target, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        native->hidden = target;
    }
    native_ = std::move(native);
    set_block(std::make_unique<WindowShutdownBlock>(target));
    return true;
}

#else

struct WindowsSessionEnd::Native {};

bool WindowsSessionEnd::watch(quintptr) { return false; }

#endif

// ---- what every platform runs --------------------------------------------------------------------------------

WindowsSessionEnd::WindowsSessionEnd(std::function<void()> close_path) : close_path_(std::move(close_path)) {}

WindowsSessionEnd::~WindowsSessionEnd() {
    session_ended();
    native_.reset();
}

void WindowsSessionEnd::set_block(std::unique_ptr<ShutdownBlock> block) {
    const bool was_blocking = blocking_;
    session_ended();
    block_ = std::move(block);
    if (was_blocking && block_) {
        block_->set_reason(shutdown_block_reason());
        blocking_ = true;
    }
}

void WindowsSessionEnd::step_changed(int step, StepState state) {
    if (state != StepState::active) return;
    const std::optional<Step> known = step_with_number(step);
    hold(known && holds_off_shutdown(*known));
}

void WindowsSessionEnd::hold(bool on) {
    if (on == blocking_) return;
    blocking_ = on;
    if (!block_) return;
    if (on) {
        block_->set_reason(shutdown_block_reason());
    } else {
        block_->clear_reason();
    }
}

void WindowsSessionEnd::session_ended() {
    if (!blocking_) return;
    blocking_ = false;
    if (block_) block_->clear_reason();
}

bool WindowsSessionEnd::may_end_windows_session(bool forced) const { return forced || !blocking_; }

void WindowsSessionEnd::end_of_windows_session() {
    if (ended_) return;
    ended_ = true;
    if (close_path_) close_path_();
    session_ended();
}

}  // namespace orvi
