// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Unit LumDigits: TLumDigits, one seven-segment LED digit with a decimal point.
// Its Value is the segment mask itself (bit 0 top ... bit 6 middle, bit 7 point).

#include <QImage>
#include <QTimer>
#include <QWidget>

#include "picture/DigitDrawing.h"
#include "picture/VclTypes.h"

class TLumDigits : public QWidget {
    Q_OBJECT
public:
    explicit TLumDigits(QWidget* owner = nullptr);
    ~TLumDigits() override;

    TBevelCut Bevel() const { return m_bevel; }
    void setBevel(TBevelCut bevel) { m_bevel = bevel; }

    TColor LedOnColor() const { return m_look.ledOnColor; }
    void setLedOnColor(TColor color);
    TColor LedOffColor() const { return m_look.ledOffColor; }
    void setLedOffColor(TColor color);
    TColor LedOutLineColor() const { return m_look.ledOutLineColor; }
    void setLedOutLineColor(TColor color);
    TColor BackgroundColor() const { return m_look.backgroundColor; }
    void setBackgroundColor(TColor color);

    int BlinkingSpeed() const { return m_blinkingSpeed; }
    void setBlinkingSpeed(int milliseconds);

    bool LedStatus() const { return m_look.ledStatus; }
    void setLedStatus(bool on);
    bool Blinking() const { return m_blinking; }
    void setBlinking(bool blinking);
    // A second name for LedStatus: same field, same setter.
    bool IsLedOn() const { return LedStatus(); }
    void setIsLedOn(bool on) { setLedStatus(on); }

    int DigitsNumber() const { return m_look.digitsNumber; }
    void setDigitsNumber(int number);
    int Value() const { return m_value; }
    void setValue(int value);

    // Drawn faded while the panel has no live simulation; the properties stay as they are.
    bool dimmed() const { return m_dimmed; }
    void setDimmed(bool dimmed);

    // The image that Paint puts on the screen for the current properties.
    QImage picture() const;
    const QTimer& blinkTimer() const { return m_timer; }
    // How often a setter or the timer asked for a repaint; lets tests see "no repaint".
    int repaintRequests() const { return m_repaintRequests; }

    // Draws cell `position` with `mask` into the control's image (the first cell is what Paint draws).
    void DrawDigit(int position, int mask);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BlinkTimerTick();
    void Invalidate();
    void updateWidth();
    // The look with the control's current height (the height lives in the widget's geometry).
    LumDigitsLook look() const;

    LumDigitsLook m_look;
    TBevelCut m_bevel = bvNone;
    int m_blinkingSpeed = 400;
    bool m_blinking = false;
    int m_value = 8;
    int m_repaintRequests = 0;
    bool m_dimmed = false;
    QTimer m_timer;
    QImage m_canvas;
};
