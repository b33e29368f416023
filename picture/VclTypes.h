// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The few VCL value types that the panel's classes keep in their interfaces, mapped to Qt.

#include <QRgb>

// A VCL colour, kept as an opaque Qt RGB value.
using TColor = QRgb;

// The standard VCL colour constants that the panel uses (their RGB values as the VCL defines them).
constexpr TColor clBlack = 0xFF000000u;
constexpr TColor clMaroon = 0xFF800000u;
constexpr TColor clGreen = 0xFF008000u;
constexpr TColor clNavy = 0xFF000080u;
constexpr TColor clRed = 0xFFFF0000u;
constexpr TColor clLime = 0xFF00FF00u;
constexpr TColor clBtnFace = 0xFFF0F0F0u;
constexpr TColor clWindowText = 0xFF000000u;

// Bevel style of a control; stored only, it never changes a drawing of ours.
enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
