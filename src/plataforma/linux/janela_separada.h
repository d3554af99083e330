#pragma once
// The window's process (Linux): GTK and WebKit load modules that the user's environment
// and settings name, so they run only in a child that holds no capability at all: a
// program of its own (gtk/), carried inside this one. The program never loads them; it
// speaks to the child over a socket pair (frames of quadros.h) on descriptor
// FD_DA_JANELA; the child is trusted less: a bad frame from it ends the window.
//
// Program -> window's process:          Window's process -> program:
//   A options (JSON)  create the window    a ""/error text  created, or why not
//   T size (JSON)     V name   H html      C {"nome","args"} a page call
//   R run the loop    X end the loop       F                the loop ended (closed)
//   r {"ok","valor"|"erro"}  a call's result   m ""/"-"         the message was closed /
//   M text  a message box, then m                               could not be shown
//   D  destroy the window and leave
#include <sys/types.h>

#include <string_view>

namespace varsolin::linux_ {

// The socket's number in the window's process.
constexpr int FD_DA_JANELA = 3;

// Drops every capability of the calling thread (effective, permitted, inheritable,
// ambient) and sets no-new-privileges, so that no exec (not even of this program and
// its file capability) gives them back. False when any step failed.
bool soltarCapacidades();
// No capability in any set of the calling thread.
bool semCapacidades();

// The window's process: serves the program on the socket until told to leave or the
// program is gone. Drops every capability first.
[[noreturn]] void servirJanela(int socket);

// The window's process that abrirJanela and aviso will use from now on: its socket and
// pid (pid <= 0: a peer that is no child of ours, as a test's stand-in).
void adotarProcessoDaJanela(int socket, pid_t pid);
// The pid of the current window's process; -1 without one.
pid_t pidDaJanela();

// Shows the message box in the window's process (started now when there is none) and
// waits until it is closed; false when it was not shown (no display, no such process).
bool avisarNaJanela(std::string_view texto);

}  // namespace varsolin::linux_
