#pragma once

// The embedded rclone does not outlive the application that owns it.
//
// Each rclone we start is tied to its owner by a pipe, its lifeline: the
// owner holds the only write end, and a small keeper process watches the
// read end. The keeper is a child of the rclone (forked just before the
// exec, so the rclone keeps the process id it was started with) and ends
// with it (a parent-death signal). When every write end has closed (the
// owner ended, however it ended) the keeper ends the rclone: it asks first
// (SIGTERM), so that rclone unmounts what it mounted (a killed rclone
// leaves its mounts in the mount table, dead), and kills an rclone that has
// not ended after stopGraceMs(). A byte on the lifeline instead lets the
// rclone run on by itself (quitting with "stop rclone on exit" off): the
// keeper then stops watching.
//
// Plain C++ and POSIX: the launcher uses it before the application's
// libraries are loaded.

namespace RcloneKeeper {
// The launcher's first argument for starting an rclone for the application:
// "<switch> <lifeline descriptor> <executable> rcd <arguments...>".
inline constexpr const char *kSwitch = "--rclone-keeper";
// The keeper's process name.
inline constexpr const char *kName = "tarnvale-keeper";
// How long an rclone asked to end may take to unmount and end before it is
// killed: kStopGraceMs, or TARN_RCLONE_STOP_GRACE_MS (0 to 60000) where a
// test gives another.
inline constexpr int kStopGraceMs = 10000;
int stopGraceMs();

// Called in the process that is about to exec rclone: forks its keeper on
// the read end `lifeline`, giving rclone `graceMs` to end once asked, and
// marks that descriptor to close on exec. False when the keeper could not
// be made (the caller then must not go on).
bool startKeeper(int lifeline, int graceMs);

// The launcher's keeper mode: checks the arguments, starts the keeper and
// runs rclone in this process; returns only when that fails (an exit code).
int runKeeperMode(int argc, char **argv);

// The owner's side: lets the rclone on `lifeline` (a write end) run on by
// itself, and closes the descriptor.
void release(int lifeline);
} // namespace RcloneKeeper
