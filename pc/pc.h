// The emulated PC as the system sees it: port I/O and the interrupt flag, the
// video memory window at A000h, interrupt vectors, the video BIOS, the DOS
// file services and the language run-time. Nothing here knows the system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// ---- CPU: port bus and interrupt flag --------------------------------------
// Every port access costs one ISA bus cycle of emulated time and is an
// instruction boundary at which a pending interrupt may be taken.
uint8_t inb(uint16_t port);
void outb(uint16_t port, uint8_t value);
// A 16-bit output: the low byte to port, then the high byte to port + 1, as
// the VGA's index/data pairs take it.
void outw(uint16_t port, uint16_t value);

void cli();
void sti();  // an instruction boundary: a pending interrupt is taken here
bool interruptsEnabled();

// The CPU's pause inside a busy-wait loop: lets emulated time reach the next
// device event (virtual clock) or sleeps until it (real clock).
void idle();

// ---- Video memory window at segment A000h -----------------------------------
// Each byte goes through the VGA write path (chain-4 in mode 13h, the Map Mask
// in unchained mode). Wider stores are little-endian byte stores at offset,
// offset + 1, ... ; offsets wrap within the 64 KiB window.
void vramStore8(uint16_t offset, uint8_t value);
void vramStore16(uint16_t offset, uint16_t value);
void vramStore32(uint16_t offset, uint32_t value);
// REP STOSW: count 16-bit stores of value at offset, offset + 2, ...
void vramStoreString16(uint16_t offset, uint16_t value, uint16_t count);
uint8_t vramLoad8(uint16_t offset);  // through the read path (Read Map Select)

// ---- Interrupt vectors (DOS functions 35h and 25h) --------------------------
// A handler is a plain function, entered with the interrupt flag clear; when
// it returns, the flag is restored (IRET).
using IntHandler = void (*)();
IntHandler getIntVec(uint8_t vector);
void setIntVec(uint8_t vector, IntHandler handler);

// ---- Video BIOS (INT 10h, AH = 00h) -----------------------------------------
// 13h loads the standard mode 13h register set and clears video memory; 03h
// returns to 80x25 colour text.
void setVideoMode(uint8_t mode);

// ---- DOS error codes and run-time I/O error numbers ------------------------
namespace err {
constexpr uint16_t kNone = 0;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kDiskReadError = 100;   // a read delivered fewer bytes than asked
constexpr uint16_t kDiskWriteError = 101;  // a write stored fewer bytes (disk full)
constexpr uint16_t kFileNotOpen = 103;
constexpr uint16_t kWriteProtected = 150;  // critical error 0 + 150
constexpr uint16_t kDriveNotReady = 152;   // critical error 2 + 150
}  // namespace err

// ---- Run-time file channels -------------------------------------------------
// The language run-time's untyped file, over the DOS handle services. Names
// are resolved case-insensitively in their directory, as DOS does: host
// names that differ only in case are one DOS name, and the first of them in
// byte order is its file, whichever case the program writes. Every operation returns 0 or an error
// number; none throws. Writes are buffered: a failure is reported by the write or the close that
// carries the buffered bytes out. A file open for reading keeps its own
// position and is read from the host in windows of up to 64 KiB, so a small
// file is read once and every later read, seek or position within it makes
// no host call.
namespace detail {
struct ReadWindow;
}
struct FileChannel {
  char name[256] = {};  // zero-terminated
  int hostFd = -1;
  bool writing = false;
  uint16_t bufferUsed = 0;  // bytes waiting to be written
  uint32_t position = 0;    // reading: the offset of the next byte handed out
  // Reading: the window last filled for it, while the window still holds
  // this channel's file (the window says whose bytes it has).
  detail::ReadWindow* window = nullptr;
  uint8_t buffer[512] = {};
};

void fileAssign(FileChannel& f, const char* name);
// Create (or truncate) for writing. Refuses (error 5) a symbolic link, a
// directory, a FIFO or a device under the name; a file that has other names
// (hard links) is left to them and the name gets a new file.
uint16_t fileRewrite(FileChannel& f);
// Open an existing regular file for reading (anything else: error 5).
uint16_t fileReset(FileChannel& f);
// Open for reading a regular host file the host hands over by descriptor
// (its own copy is taken), as a program inherits a handle: for a file that
// has no name on the drive. The channel's name is left as it is.
uint16_t fileResetHostFile(FileChannel& f, int hostFd);
uint16_t fileWrite(FileChannel& f, const void* data, uint16_t count);
// Read exactly count bytes; fewer is a failure (100) and the buffer's
// contents are then not to be used.
inline uint16_t fileRead(FileChannel& f, void* data, uint16_t count);
inline uint16_t filePos(FileChannel& f, uint32_t& position);
// Seek to an absolute offset; positions at or past the end are accepted.
inline uint16_t fileSeek(FileChannel& f, uint32_t position);
uint16_t fileClose(FileChannel& f);
// Erase the file by the name the channel holds (the channel must be closed).
uint16_t fileErase(FileChannel& f);

// ---- Language run-time ------------------------------------------------------
// One current exit hook. A hook that registers itself keeps the hook that was
// current before and puts it back when it runs, so the earlier one runs next.
using ExitHook = void (*)();
ExitHook getExitHook();
void setExitHook(ExitHook hook);

// End the process: run the exit-hook chain, then leave with this exit code.
[[noreturn]] void halt(int exitCode);
// The run-time error exit: the exit-hook chain, then the line
// "Runtime error NNN at SSSS:OOOO." and CR LF, then exit code = errorNumber.
[[noreturn]] void runError(uint16_t errorNumber, uint16_t segment, uint16_t offset);

// Standard output (shown on whatever screen the host gives it).
void consoleWrite(const char* text, size_t length);
void consoleWriteLine(const char* text);  // text, then CR LF

}  // namespace pc

// Reads, positions and seeks within a read window, inline.
#include "pc/dos_files_internal.h"
