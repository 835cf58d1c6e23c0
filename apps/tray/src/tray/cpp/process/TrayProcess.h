#pragma once

#include "process/KernelHandle.h"

#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <boost/smart_ptr/intrusive_ref_counter.hpp>

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tray {

// The tray's own child-process start: Windows quoting of every argument, the tray's or a
// pipe's standard handles inherited, wait and kill.
class TrayProcess {
public:
    // An anonymous pipe between the tray and a child. The read end is opened for overlapped
    // reads, so a reader can be stopped while the child (or a grandchild that inherited the
    // write end) keeps the pipe open.
    class Pipe {
    public:
        // Raises Poco::SystemException "Cannot create pipe" or "Cannot open the write end
        // of pipe", with the pipe's name and the system's error.
        Pipe();
        HANDLE readEnd() const { return readEnd_.get(); }
        HANDLE writeEnd() const { return writeEnd_.get(); }
        void closeReadEnd() { readEnd_.reset(); }
        void closeWriteEnd() { writeEnd_.reset(); }

    private:
        KernelHandle readEnd_;
        KernelHandle writeEnd_;
    };

    // The system's termination of a process (TerminateProcess), or a stand-in that refuses it
    // as the system may: FALSE with the thread's last error set.
    using Terminate = std::function<BOOL(HANDLE process, UINT exitCode)>;

    // A started child. Copies share one process handle, closed with the last copy.
    class Handle {
    public:
        class Impl;
        // A null implementation fails the assertion "pimpl_".
        explicit Handle(boost::intrusive_ptr<Impl> impl);
        Handle(const Handle& other);
        Handle& operator=(const Handle& other);
        ~Handle();

        // Waits for the child's end without a time limit; its exit code. A closed handle
        // gives 0. Raises Poco::SystemException "Wait failed for process" or "Cannot get
        // exit code for process", with the process id and the system's error.
        int wait() const;
        // Terminates the child with exit code 0. The handle stays open, so another thread
        // may go on waiting on it. A child that has already ended is left alone; a failed
        // termination raises Poco::SystemException "cannot kill process" with the process id
        // and the system's error (one attempt: a caller that must see the end tries again).
        void kill(const Terminate& terminate = &TerminateProcess) const;
        std::uint32_t id() const;
        // The process handle while open (INVALID_HANDLE_VALUE once closed), for waits that
        // must also wake on something else.
        HANDLE nativeHandle() const;
        // Releases the process handle at once; later waits give 0.
        void close() const;

    private:
        boost::intrusive_ptr<Impl> pimpl_;
    };

    // The child gets the tray's own standard handles. Texts are UTF-8.
    static Handle launch(const std::string& command, const std::vector<std::string>& args,
                         const std::string& initialDirectory);
    // Any pipe may be null; the input pipe must differ from the output and error pipes.
    // The child gets the read end of the input pipe and the write ends of the others; the
    // tray closes those ends. Raises Poco::SystemException "Cannot launch process" with
    // the command and the system's error when the child cannot be started, "Cannot pass a
    // pipe end to process" when a pipe end cannot be made inheritable.
    static Handle launch(const std::string& command, const std::vector<std::string>& args,
                         const std::string& initialDirectory, Pipe* inPipe, Pipe* outPipe, Pipe* errPipe);
};

} // namespace tray
