#pragma once

#include "config/ApplicationConfig.h"

#include <Poco/Exception.h>

#include <memory>

namespace tray {

// The single-instance lock of one user's tray of one installation: a named mutex whose
// name is the installation GUID's text. Shared by its holders; destroying the last holder
// releases the mutex.
class TrayApplicationLock {
public:
    // Another tray of this user and installation holds the mutex.
    struct InstanceAlreadyExistsException : Poco::SystemException {
        InstanceAlreadyExistsException();
        Poco::Exception* clone() const override;
        void rethrow() const override;
    };

    // Returns the lock holding the mutex; raises InstanceAlreadyExistsException when the
    // mutex exists already and WinApiException when it cannot be created.
    static std::shared_ptr<TrayApplicationLock> create(const TrayApplicationLockConfig& config);

    // Takes the mutex when it is not held (same outcomes as create).
    virtual void acquire() = 0;
    // Gives the mutex up when it is held.
    virtual void release() = 0;
    virtual ~TrayApplicationLock() = default;
};

} // namespace tray
