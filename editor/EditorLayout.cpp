/*
 * Computes every editor rectangle from the window bounds in one pass, with no state kept between
 * calls. The top panel's header holds the title, brand mark, optional update pill and oversampling
 * controls, with the meters and knobs below it. The knob sizes come from a bounded search, and a
 * tab strip sits underneath. When scopes show, a right column holds the spectrum and scope panels.
 * Text widths from text size the boxes that carry text.
 */
#include "editor/EditorLayout.h"

#include <cmath>

EditorLayout computeEditorLayout (juce::Rectangle<int> bounds, bool showScopes, bool showTooltips, bool pillVisible,
                                  const EditorTextMeasures& text, int thresholdTextBoxHeight)
{
    using R = juce::Rectangle<int>;
    EditorLayout L;
    const int x = bounds.getX(), y = bounds.getY(), W = bounds.getWidth(), H = bounds.getHeight();

    // Columns.
    const int H1 = showTooltips ? H - tooltipBarHeight (H) : H;
    const int innerW = juce::jmax (0, W - 16);
    const int innerH = juce::jmax (0, H1 - 16);
    // For innerH 600, topH is round(592 × 0.415) = 246.
    const int topH = juce::roundToInt ((float) (innerH - 8) * 0.415f);
    const int colW = showScopes ? (innerW - 8) / 2 : innerW;

    L.topPanel = R (x + 8, y + 8, colW, topH);
    const int cw = juce::jmax (0, colW - 26);
    const int ch = juce::jmax (0, topH - 26);

    // Header.
    const int headerH = juce::jmin (54, ch);
    const int kt = y + 21 + headerH;
    const int kh = ch - headerH;
    const int bs = juce::jmax (32, headerH - 10);
    const int hw = juce::jmax (0, cw - 12);
    const int bylineH = juce::jmin (14, juce::jmax (0, headerH));
    const int titleH = juce::jmax (0, headerH) - bylineH;

    const int titleW = juce::jmin (hw, text.title + 4);
    // The header is carved left to right: title, a gap of up to 6, then a brand slot of at least
    // 40. Each step takes at most what remains, so rest never goes negative.
    int rest = hw - titleW;
    const int gap = juce::jmin (6, rest);
    const int brandX = x + 27 + titleW + gap;
    rest -= gap;
    const int slot = juce::jmin (rest, juce::jmax (40, bs + 4));
    const int afterBrand = brandX + slot;
    rest -= slot;
    const int rightEdge = afterBrand + rest;

    L.title = R (x + 27, y + 19, titleW, titleH);
    L.brandMark = R (brandX, y + 22 + titleH / 2 - bs / 2, bs, bs);

    const int ow = text.oversamplingLabel + 2;
    const int rowY = y + 8 + titleH / 2;
    // The label ends 6 pixels left of the 58-pixel box, since ow + 64 = ow + 58 + 6.
    const int labelX = rightEdge - ow - 64;
    const int avail = juce::jmax (0, labelX - afterBrand);

    // The pill shows only with at least 3 pixels between the brand slot and the label. It is
    // capped at that width and centred in it.
    if (pillVisible && avail >= 3)
    {
        const int pw = juce::jmin (avail, text.pillText + 20);
        L.updatePill = R (afterBrand + juce::jmax (0, (avail - pw) / 2), rowY, pw, 22);
    }

    L.byline = R (x + 27, y + 19 + titleH, hw, bylineH);
    L.oversamplingBox = R (rightEdge - 58, rowY, 58, 22);
    L.oversamplingLabel = R (labelX, rowY, ow, 22);

    // Meters and the width of the knob row.
    const int m1 = juce::jmin (22, cw);
    int r = cw - m1;
    const int g1 = juce::jmin (5, r);
    const int kx = x + 21 + m1 + g1;
    r -= g1;
    const int m2 = juce::jmin (22, r);
    const int rightMeterX = kx + r - m2;
    r -= m2;
    const int g2 = juce::jmin (5, r);
    const int E = r - g2;
    const int rowAvailH = kh - 24;

    // Knob sizes: the largest threshold knob (with two small knobs beside it) that fits the row.
    auto smallFor = [] (int hk) { return juce::jmin (juce::jmax (26, hk - 8), juce::jmax (26, hk * 62 / 100)); };
    // The first guess is a third of E up to 240, otherwise 198. It is then capped so the knob plus
    // 44 for its captions fits the row height.
    int Hk = E <= 240 ? E / 3 : 198;
    Hk = juce::jmin (Hk, rowAvailH - 44);
    for (int i = 0; i < 120; ++i)
    {
        ++L.searchSteps;
        const int s = smallFor (Hk);
        // Hk + 2s + 96 is the row width, 2(s+16) + 8 + (Hk+16) + 40. For E 600 and rowAvailH 300,
        // Hk 198 and s 122 give 538 ≤ 600 and 242 ≤ 300, so the first step fits. After 120 tries
        // the last Hk is used as is.
        if (Hk + 2 * s + 96 <= E && juce::jmax (Hk + 44, s + 38) <= rowAvailH)
            break;
        Hk = juce::jmax (32, Hk - 2);
    }

    const int small = smallFor (Hk);
    L.bigKnob = Hk;
    L.smallKnob = small;
    const int smallW = small + 16, smallH = small + 38;
    const int bigW = Hk + 16, bigH = Hk + 44;
    const int rowH = juce::jmax (bigH, smallH);
    const int x0 = kx + juce::jmax (0, (E - (2 * smallW + 48) - bigW) / 2);
    const int rowTop = kt + 24 + (kh - 24 - rowH) / 2;

    L.inputKnob = R (x0, rowTop, smallW, smallH);
    L.inputCaption = R (x0, kt, smallW, 18);

    const int fh = juce::jlimit (16, 22, smallH / 6);
    const int fw = juce::jmin (78, small + 12);
    const int fx = x0 + (smallW - fw) / 2;
    const int fy = rowTop + rowH - fh;
    L.foldButton = R (fx, fy, fw, fh);
    L.foldCaption = R (fx, fy - 22, fw, 18);

    const int tx = x0 + smallW + 8;
    L.thresholdKnob = R (tx, rowTop, bigW, bigH);
    L.thresholdCaption = R (tx, kt, bigW, 18);

    const int ox = tx + bigW + 40;
    L.outputKnob = R (ox, rowTop, smallW, smallH);
    L.outputCaption = R (ox, kt, smallW, 18);

    // The delta knob sits between the threshold and output knobs, low on the row.
    const int d = juce::jmax (24, small * 50 / 100);
    const int dW = d + 16, dH = d + 34;
    const float cT = (float) (tx + bigW / 2);
    const float cO = (float) (ox + smallW / 2);
    const float mid = (cT + cO) * 0.5f + 20.0f;
    // The delta knob sits 20 right of the midpoint of the threshold and output centres, but at
    // least 30 right of the threshold centre. Otherwise it stays at least 22 left of the output
    // centre.
    const float dcx = cT + 30.0f > mid ? cT + 30.0f : juce::jmin (cO - 22.0f, mid);
    const float dcy = (float) (L.thresholdKnob.getBottom() - thresholdTextBoxHeight) - 26.0f;
    L.deltaKnob = R (juce::roundToInt (dcx - (float) dW * 0.5f), juce::roundToInt (dcy - (float) dH * 0.5f), dW, dH);

    // A caption sits on a circle just outside the delta knob, 30 degrees clockwise from its right,
    // nudged 18 right.
    const float a = 0.5235988f;
    const float radius = (float) dW * 0.5f + 10.0f;
    const int sw = text.deltaCaption + 12;
    L.deltaCaption = R (juce::roundToInt (std::cos (a) * radius + dcx + 18.0f - (float) sw * 0.5f),
                        juce::roundToInt (std::sin (a) * radius + dcy - 9.0f), sw, 18);

    L.inputMeter = R (x + 21, rowTop, m1, juce::jmax (0, rowH));
    L.outputMeter = R (rightMeterX, rowTop, m2, juce::jmax (0, rowH));

    // The tab strip below, and the large scopes in the right column.
    const int lowerH = innerH - 8 - topH;
    L.spectrumPanel = showScopes ? R (x + 16 + colW, y + 8, colW, topH) : R();
    L.tabStrip = R (x + 8, y + 16 + topH, colW, lowerH);
    L.scopePanel = showScopes ? R (x + 16 + colW, y + 16 + topH, colW, lowerH) : R();
    // The button sits inside the tab strip's top-right corner, 6 in from its right edge and 4
    // below its top.
    L.scopeModeButton = R (x + colW - 74, y + 20 + topH, 76, 24);
    return L;
}
