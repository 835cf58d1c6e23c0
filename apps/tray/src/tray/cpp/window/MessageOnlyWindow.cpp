#include "window/MessageOnlyWindow.h"

#include "config/Utf8.h"
#include "errors/Checks.h"
#include "errors/ErrUtils.h"
#include "window/PointerText.h"
#include "window/WindowsHandleMapper.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tray {
namespace {

// Registrations of one message number (or of every message), in order of registration.
// An entry becomes null when its registration is removed. Entries are only erased when
// no dispatch walks the list, so a walk, also one interrupted by a nested message loop
// that dispatches the same message, never skips an entry or meets one twice. The walk
// holds its own reference to each handler, so a handler may remove itself while it runs.
template <class Handler>
struct HandlerList {
    std::vector<std::shared_ptr<const Handler>> entries;
    int activeWalks = 0;

    void eraseRemoved() {
        entries.erase(std::remove(entries.begin(), entries.end(), nullptr), entries.end());
    }
};

template <class Handler>
struct MsgHandlerResource final : ScopedResource {
    MsgHandlerResource(std::weak_ptr<HandlerList<Handler>> list,
                       std::shared_ptr<const Handler> handler)
        : list(std::move(list)), handler(std::move(handler)) {}

    ~MsgHandlerResource() override {
        if (auto owner = list.lock()) {
            const auto entry = std::find(owner->entries.begin(), owner->entries.end(), handler);
            if (entry != owner->entries.end()) {
                entry->reset();
            }
        }
    }

    std::weak_ptr<HandlerList<Handler>> list;
    std::shared_ptr<const Handler> handler;
};

// Calls every live entry, all of them, each guarded: a handler that throws is reported
// on standard error and counts as having handled the message.
template <class Handler, class Call>
bool walk(HandlerList<Handler>& list, const Call& call) {
    struct WalkScope {
        explicit WalkScope(HandlerList<Handler>& list) : list(list) { ++list.activeWalks; }
        ~WalkScope() {
            if (--list.activeWalks == 0) {
                list.eraseRemoved();
            }
        }
        HandlerList<Handler>& list;
    } scope(list);

    bool handled = false;
    // The size is read on every step: handlers registered during the walk are called too.
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        const std::shared_ptr<const Handler> handler = list.entries[i];
        if (!handler) {
            continue;
        }
        handled |= ErrUtils::runGuarded<bool>([&] { return call(*handler); }, true,
                                              ErrUtils::LogStreamSupplier::createStderrStreamSupplier());
    }
    return handled;
}

} // namespace

class MessageOnlyWindow::Impl {
public:
    using MessageList = HandlerList<MessageHandler>;
    using AnyMessageList = HandlerList<AnyMessageHandler>;

    Impl(HWND parent, const std::string& name)
        : className_(fromUtf8(name + "_" + pointerText(this))),
          allMessages_(std::make_shared<AnyMessageList>()) {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = &Impl::windowProcedure;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = className_.c_str();
        RegisterClassExW(&windowClass);
        hwnd_ = throwLastErrorIfNull(CreateWindowExW(0, className_.c_str(), nullptr, 0, 0, 0, 0, 0,
                                                     parent, nullptr, instance, this));
    }

    ~Impl() {
        if (WindowsHandleMapper::getClassInstance(hwnd_) == this) {
            // Messages still waiting for the window (queued commands among them) are
            // delivered before it goes.
            invokeGuarded([this] {
                MSG message;
                while (PeekMessageW(&message, hwnd_, 0, 0, PM_REMOVE)) {
                    TranslateMessage(&message);
                    DispatchMessageW(&message);
                }
            });
            DestroyWindow(hwnd_);
        }
    }

    HWND hwnd() const { return hwnd_; }
    const std::wstring& className() const { return className_; }

    HandlerRegistration addHandler(UINT message, MessageHandler handler) {
        auto& list = handlers_[message];
        if (!list) {
            list = std::make_shared<MessageList>();
        }
        return addTo(list, std::move(handler));
    }

    HandlerRegistration addHandler(AnyMessageHandler handler) {
        return addTo(allMessages_, std::move(handler));
    }

    // Answers whether some handler handled the message.
    bool dispatch(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
        const auto found = handlers_.find(message);
        if (found != handlers_.end()) {
            // A handler may register or remove handlers of other messages meanwhile.
            const std::shared_ptr<MessageList> list = found->second;
            const bool handled = walk(*list, [&](const MessageHandler& handler) {
                return handler(wParam, lParam, result);
            });
            if (list->activeWalks == 0 && list->entries.empty()) {
                const auto current = handlers_.find(message);
                if (current != handlers_.end() && current->second == list) {
                    handlers_.erase(current);
                }
            }
            if (handled) {
                return true;
            }
        }
        const std::shared_ptr<AnyMessageList> all = allMessages_;
        return walk(*all, [&](const AnyMessageHandler& handler) {
            return handler(message, wParam, lParam, result);
        });
    }

private:
    template <class Handler>
    static HandlerRegistration addTo(const std::shared_ptr<HandlerList<Handler>>& list,
                                     Handler handler) {
        auto shared = std::make_shared<const Handler>(std::move(handler));
        list->entries.push_back(shared);
        return std::make_unique<MsgHandlerResource<Handler>>(list, std::move(shared));
    }

    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
        LRESULT result = 0;
        if (message == WM_CREATE) {
            auto* impl = static_cast<Impl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
            WindowsHandleMapper::setClassInstance(window, impl);
            impl->dispatch(message, wParam, lParam, result);
            return result;
        }
        Impl* impl = WindowsHandleMapper::getClassInstance(window);
        if (!impl) {
            return DefWindowProcW(window, message, wParam, lParam);
        }
        const bool handled = impl->dispatch(message, wParam, lParam, result);
        if (message == WM_DESTROY) {
            WindowsHandleMapper::removeClassInstance(window);
            return 0;
        }
        return handled ? result : DefWindowProcW(window, message, wParam, lParam);
    }

    std::wstring className_;
    std::unordered_map<UINT, std::shared_ptr<MessageList>> handlers_;
    std::shared_ptr<AnyMessageList> allMessages_;
    HWND hwnd_ = nullptr;
};

MessageOnlyWindow::MessageOnlyWindow(HWND parent, const std::string& name)
    : impl_(std::make_unique<Impl>(parent, name)) {}

MessageOnlyWindow::~MessageOnlyWindow() = default;

HWND MessageOnlyWindow::hwnd() const {
    return impl_->hwnd();
}

HandlerRegistration MessageOnlyWindow::addHandler(UINT message, MessageHandler handler) {
    return impl_->addHandler(message, std::move(handler));
}

HandlerRegistration MessageOnlyWindow::addHandler(AnyMessageHandler handler) {
    return impl_->addHandler(std::move(handler));
}

const std::wstring& MessageOnlyWindow::className() const {
    return impl_->className();
}

} // namespace tray
