/*
 * Implements the single-instance lock over a named Windows mutex. create builds the lock and
 * acquires it at once, so a caller gets either a held lock or an exception; the destructor gives
 * the mutex up through release.
 */
#include "instance/TrayApplicationLock.h"

#include "config/InstallationGuid.h"
#include "config/Utf8.h"
#include "errors/WinApiException.h"

#include <windows.h>

#include <string>

namespace tray {

TrayApplicationLock::InstanceAlreadyExistsException::InstanceAlreadyExistsException()
    : Poco::SystemException("Only one instance of the Tray may exist") {}

// clone and rethrow keep the concrete type when Poco copies or rethrows the exception through a
// base pointer.
Poco::Exception* TrayApplicationLock::InstanceAlreadyExistsException::clone() const {
    return new InstanceAlreadyExistsException(*this);
}

void TrayApplicationLock::InstanceAlreadyExistsException::rethrow() const {
    throw *this;
}

namespace {

class TrayApplicationLockImpl final : public TrayApplicationLock {
public:
    explicit TrayApplicationLockImpl(std::wstring name) : name_(std::move(name)) {}
    ~TrayApplicationLockImpl() override { release(); }

    TrayApplicationLockImpl(const TrayApplicationLockImpl&) = delete;
    TrayApplicationLockImpl& operator=(const TrayApplicationLockImpl&) = delete;

    void acquire() override {
        if (mutex_) {
            return;
        }
        const HANDLE mutex = CreateMutexW(nullptr, TRUE, name_.c_str());
        if (!mutex) {
            throwLastError();
        }
        // CreateMutexW also returns a valid handle when the name exists, so only the last error
        // tells the cases apart. It must be read before another API call can overwrite it.
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            // Opened, not owned: the other tray keeps the mutex.
            CloseHandle(mutex);
            throw InstanceAlreadyExistsException();
        }
        mutex_ = mutex;
    }

    void release() override {
        if (!mutex_) {
            return;
        }
        // Windows lets only the owning thread release a mutex, so this belongs on the thread that
        // called acquire.
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
        mutex_ = nullptr;
    }

private:
    const std::wstring name_;
    HANDLE mutex_ = nullptr;
};

} // namespace

std::shared_ptr<TrayApplicationLock> TrayApplicationLock::create(const TrayApplicationLockConfig& config) {
    auto lock = std::make_shared<TrayApplicationLockImpl>(fromUtf8(guidText(config.installationGuid())));
    lock->acquire();
    return lock;
}

} // namespace tray
