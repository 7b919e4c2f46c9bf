// The PC's I/O ports, the commands the system sends to them and the
// interrupt vectors it takes over, named once for every service and handler.
// Register indices and bits that only one service uses stay beside it.
#pragma once

#include <cstdint>

// ---- 8259A interrupt controller (master) ------------------------------------
constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;
constexpr uint8_t kNonSpecificEoi = 0x20;  // OCW2: ends the highest level in service

// ---- Interrupt vectors: IRQ0 and IRQ1 at the BIOS's base of 08h --------------
constexpr uint8_t kTimerVector = 0x08;
constexpr uint8_t kKeyboardVector = 0x09;

// ---- 8253 timer -------------------------------------------------------------
constexpr uint16_t kPitChannel0 = 0x40;
constexpr uint16_t kPitControl = 0x43;

// ---- Keyboard controller and system control port B --------------------------
constexpr uint16_t kKbdData = 0x60;
constexpr uint16_t kPortB = 0x61;

// ---- VGA --------------------------------------------------------------------
// Each indexed group takes its index at the port named here and its data at
// the next port up.
constexpr uint16_t kSeqIndex = 0x3C4;
constexpr uint16_t kSeqData = 0x3C5;
constexpr uint16_t kDacWriteIndex = 0x3C8;
constexpr uint16_t kDacData = 0x3C9;
constexpr uint16_t kGcIndex = 0x3CE;
constexpr uint16_t kCrtcIndex = 0x3D4;
constexpr uint16_t kInputStatus1 = 0x3DA;

constexpr uint8_t kSeqClockingMode = 0x01;
constexpr uint8_t kSeqMapMask = 0x02;
// Sequencer index 02h (Map Mask) with data 0Fh, as one 16-bit output to
// kSeqIndex: every store reaches all four planes.
constexpr uint16_t kAllPlanesMapMask = 0x0F00 | kSeqMapMask;
