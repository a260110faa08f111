/*
 * Checks the pure functions behind the EQ graph, the saturation pad and the band strip's text
 * fields against worked numbers, without opening any window. The frequency grid built for a sample
 * rate drives the graph's x mapping, so the grid tests come first, and later tests build their
 * plot geometry on a 48 kHz grid. computeEqPanelAreas turns one panel rectangle into the plot and
 * strip areas; those areas then feed the strip layout, the dB rows and the node positions. The
 * text tests pair each parser with its formatter, so a value shown in a field reads back
 * unchanged.
 */
#include "EditorTestSupport.h"

#include "editor/eq/EqBandEdits.h"
#include "editor/eq/EqGraphGeometry.h"
#include "editor/eq/EqStripText.h"
#include "editor/widgets/SaturationPadPanel.h"

#include <cmath>
#include <limits>

// The geometry of the EQ graph and the pad as pure functions, and the band strip's text
// conversions, against worked numbers.

using Rect = juce::Rectangle<int>;

TEST (FrequencyGrid, PointsPerRate)
{
    struct Row { double rate; size_t points; float last; };
    // The last point is the Nyquist frequency less 1 Hz, capped at 96 kHz: 48 kHz gives 23999, 192
    // kHz gives 95999, and 352.8 kHz or more give 96000 with the same 704 points. At 48 kHz the
    // 608 points are 69 linear ones plus about 48 * log2 (23999 / 10), roughly 539, logarithmic
    // ones.
    for (const auto& r : { Row { 48000, 608, 23999 }, Row { 44100, 603, 22049 }, Row { 88200, 651, 44099 },
                           Row { 96000, 656, 47999 }, Row { 192000, 704, 95999 }, Row { 352800, 704, 96000 },
                           Row { 1536000, 704, 96000 }, Row { 22050, 555, 11024 }, Row { 8000, 484, 3999 } })
    {
        const auto grid = buildFrequencyGrid (r.rate);
        EXPECT_EQ (grid.size(), r.points) << r.rate;
        EXPECT_NEAR (grid.back(), r.last, r.last * 1e-5f) << r.rate;
        EXPECT_EQ (grid.front(), 1.0f);
        // 69 linear points from 1 to 10 Hz, then the logarithmic part starts at 10 Hz again.
        EXPECT_EQ (grid[68], 10.0f) << r.rate;
        EXPECT_NEAR (grid[69], 10.0f, 1e-4f) << r.rate;
        // The step just after 10 Hz must be finer than 1/47 octave.
        EXPECT_LT (grid[70] / grid[69], std::pow (2.0f, 1.0f / 47.0f)) << "48 points per octave";
    }

    // A rate of 0 or below, or not finite, is 48 kHz.
    EXPECT_EQ (buildFrequencyGrid (0.0), buildFrequencyGrid (48000.0));
    EXPECT_EQ (buildFrequencyGrid (-5.0), buildFrequencyGrid (48000.0));
    EXPECT_EQ (buildFrequencyGrid (std::nan ("")), buildFrequencyGrid (48000.0));

    // Tiny rates: evenly spaced points from 1 Hz to the Nyquist frequency.
    const auto g15 = buildFrequencyGrid (15.0);
    // Here the Nyquist frequency of 7.5 Hz lies below 10 Hz, and the 140 points still start at 1
    // Hz.
    EXPECT_EQ (g15.size(), 140u);
    EXPECT_EQ (g15.front(), 1.0f);
    EXPECT_FLOAT_EQ (g15.back(), 7.5f);
    const auto g1 = buildFrequencyGrid (1.0);
    ASSERT_EQ (g1.size(), 8u);
    EXPECT_FLOAT_EQ (g1.back(), 0.5f);
    // With a Nyquist frequency of 0.5 Hz, the points descend from 1 Hz to 0.5 Hz.
    EXPECT_GT (g1.front(), g1.back());
}

TEST (FrequencyGrid, IndexAndFrequencyMapping)
{
    const auto grid = buildFrequencyGrid (48000.0);
    for (float f : { 1.0f, 5.0f, 10.0f, 20.0f, 1000.0f, 23999.0f })
        EXPECT_NEAR (gridIndexToFrequency (frequencyToGridIndex (f, grid), grid), f, f * 1e-4f) << f;

    // Lookups clamp. A frequency below the first point gives index 0, and one above the last gives
    // 607, the last index of the 608-point grid. An infinite index gives the matching end point,
    // and NaN gives the first point.
    EXPECT_EQ (frequencyToGridIndex (0.5f, grid), 0.0f);
    EXPECT_EQ (frequencyToGridIndex (30000.0f, grid), 607.0f);
    EXPECT_EQ (gridIndexToFrequency (-3.0f, grid), 1.0f);
    EXPECT_EQ (gridIndexToFrequency (1000.0f, grid), grid.back());
    const auto inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ (gridIndexToFrequency (inf, grid), grid.back());
    EXPECT_EQ (gridIndexToFrequency (-inf, grid), grid.front());
    EXPECT_EQ (gridIndexToFrequency (std::nanf (""), grid), grid.front());
    // 1 kHz sits 48 * log2 (100) points above 10 Hz.
    EXPECT_NEAR (frequencyToGridIndex (1000.0f, grid), 69.0f + 48.0f * std::log2 (100.0f) * 538.0f / 538.98f, 0.05f);

    // A single-point grid maps every index to its one frequency and every frequency to index 0. An
    // empty grid gives 1 Hz.
    const FrequencyGrid one { 5.0f };
    EXPECT_EQ (gridIndexToFrequency (0.3f, one), 5.0f);
    EXPECT_EQ (frequencyToGridIndex (7.0f, one), 0.0f);
    EXPECT_EQ (gridIndexToFrequency (0.0f, {}), 1.0f);

    EqPlotGeometry geo { { 8.0f, 2.0f, 509.0f, 338.0f }, 12.0f };
    // Through the plot geometry, the same one-point grid yields 1000 Hz rather than its lone 5 Hz.
    EXPECT_EQ (geo.xToFrequency (100.0f, one), 1000.0f);
}

TEST (FrequencyGrid, CachedGridsStayUnchanged)
{
    // at48 is a handle to a shared grid. Comparing it later with a copy taken now shows that
    // lookups at other rates never rewrite a grid in place.
    const auto at48 = getFrequencyGrid (48000.0);
    const auto copy = *at48;
    // Other rates, more than the cache holds, do not touch a grid someone still holds.
    for (double rate : { 96000.0, 44100.0, 192000.0, 22050.0, 8000.0 })
        EXPECT_EQ (getFrequencyGrid (rate)->size(), buildFrequencyGrid (rate).size());
    EXPECT_EQ (*at48, copy);
    // A rate a fraction of a hertz away from 48 kHz still yields the 608-point grid.
    EXPECT_EQ (getFrequencyGrid (48000.0002)->size(), 608u);
}

//==============================================================================
TEST (EqGeometry, PanelAreasAndStripLayout)
{
    // A 528 x 375 panel gives a plot from x 8 to 517 and y 2 to 340, with the 29-px strip directly
    // below it at y 340.
    const auto areas = computeEqPanelAreas ({ 0, 0, 528, 375 });
    EXPECT_EQ (areas.plot, juce::Rectangle<float> (8, 2, 509, 338));
    EXPECT_EQ (areas.strip, Rect (8, 340, 509, 29));

    const auto bell = computeEqStripLayout (areas.strip, EqBandType::bell, false);
    // Strip controls are 23 px tall and sit 3 px below the strip's top at 340. The Q field ends at
    // 512, 5 px inside the strip's right edge at 517.
    EXPECT_EQ (bell.typeCombo, Rect (8, 343, 118, 23));
    EXPECT_EQ (bell.freqLabel.getX(), 131);
    EXPECT_EQ (bell.freqField.getX(), 169);
    EXPECT_EQ (bell.noteLabel.getX(), 238);
    EXPECT_EQ (bell.noteField.getX(), 280);
    EXPECT_EQ (bell.gainLabel.getX(), 339);
    EXPECT_EQ (bell.gainField.getX(), 373);
    EXPECT_EQ (bell.qLabel.getX(), 430);
    EXPECT_EQ (bell.qField, Rect (450, 343, 62, 23));
    EXPECT_TRUE (bell.slopeCombo.isEmpty());
    EXPECT_TRUE (bell.gainShown);

    // Low-pass at 12 dB/oct: the narrow layout (509 < 530) puts the slope combo at the right.
    const auto lp = computeEqStripLayout (areas.strip, EqBandType::lowPass, false);
    EXPECT_EQ (lp.slopeCombo, Rect (426, 343, 86, 23));
    EXPECT_FALSE (lp.slopeLabelShown);
    EXPECT_EQ (lp.qLabel.getX(), 339);
    EXPECT_EQ (lp.qField.getX(), 359);
    // Pass filters show no gain field, so the Q label moves left into the gain slot at 339.
    EXPECT_FALSE (lp.gainShown);

    const auto lp6 = computeEqStripLayout (areas.strip, EqBandType::lowPass, true);
    // With the last argument true, the low-pass band gets no Q label or field.
    EXPECT_TRUE (lp6.qLabel.isEmpty() && lp6.qField.isEmpty());

    // A 650-px panel: the wide layout with its caption.
    const auto wide = computeEqStripLayout (computeEqPanelAreas ({ 0, 0, 650, 375 }).strip, EqBandType::highPass, false);
    EXPECT_EQ (wide.slopeCombo.getX(), 529);
    EXPECT_EQ (wide.slopeCombo.getWidth(), 105);
    EXPECT_TRUE (wide.slopeLabelShown);
    EXPECT_EQ (wide.slopeLabel.getX(), 484);
    EXPECT_EQ (wide.slopeLabel.getWidth(), 40);

    // Degenerate sizes give empty or clipped controls, never negative ones.
    for (auto bounds : { Rect (0, 0, 100, 60), Rect (0, 0, 20, 10), Rect (0, 0, 0, 0) })
        for (auto type : { EqBandType::bell, EqBandType::highPass })
        {
            const auto a = computeEqPanelAreas (bounds);
            EXPECT_GE (a.plot.getWidth(), 0.0f);
            EXPECT_GE (a.strip.getHeight(), 0);
            const auto L = computeEqStripLayout (a.strip, type, false);
            for (auto r : { L.typeCombo, L.freqField, L.noteField, L.gainField, L.qField, L.slopeCombo })
            {
                EXPECT_GE (r.getWidth(), 0);
                EXPECT_GE (r.getHeight(), 0);
                EXPECT_LE (r.getRight(), juce::jmax (a.strip.getRight(), a.strip.getX()));
            }
        }
}

TEST (EqGeometry, DbRowsAndNodePositions)
{
    EqPlotGeometry geo { { 8.0f, 2.0f, 509.0f, 338.0f }, 12.0f };

    // Levels every 3 dB; +6 and -6 fall on half pixels and round to even rows.
    std::map<int, int> rows;
    std::vector<float> labels, lines;
    forEachDbRow (geo, [&] (const EqDbRow& r)
    {
        // With 12 dB above and below 0 across 338 px, one dB is 338 / 24 ≈ 14.08 px, and 0 dB sits
        // at 2 + 169 = 171.
        rows[juce::roundToInt (r.level)] = r.y;
        if (r.label) labels.push_back (r.level);
        if (r.line) lines.push_back (r.level);
    });
    // 9 dB lies 126.75 px above 171, at 44.25, and rounds to 44. 3 dB lies at 128.75 and rounds to
    // 129. 6 dB at 86.5 and -6 dB at 255.5 round to the even rows 86 and 256.
    EXPECT_EQ (rows[9], 44);
    EXPECT_EQ (rows[6], 86);
    EXPECT_EQ (rows[3], 129);
    EXPECT_EQ (rows[0], 171);
    EXPECT_EQ (rows[-3], 213);
    EXPECT_EQ (rows[-6], 256);
    EXPECT_EQ (rows[-9], 298);
    EXPECT_EQ (labels, (std::vector<float> { -9, -6, -3, 0, 3, 6, 9 }));
    EXPECT_EQ (lines, labels);

    // dbGridStep (12) giving 3 matches the 3 dB rows above for a 12 dB range. A geometry built
    // with 40 dB reports a range of 24.
    EXPECT_EQ (dbGridStep (4.0f), 1.0f);
    EXPECT_EQ (dbGridStep (7.0f), 2.0f);
    EXPECT_EQ (dbGridStep (12.0f), 3.0f);
    EXPECT_EQ (EqPlotGeometry ({ {}, 40.0f }).range(), 24.0f);

    const auto grid = buildFrequencyGrid (48000.0);
    EqBandSettings bell { EqBandType::bell, 1000.0f, 24.0f, 1.0f, 1, true, false };
    // A +24 dB bell lies outside the ±12 dB plot, so its node is held 1 px inside the plot's top
    // at 2. At -24 dB the node is held 16 px above the bottom at 340.
    EXPECT_EQ (geo.nodePosition (bell, grid).y, 3.0f);   // 1 px below the top
    bell.gainDb = -24.0f;
    EXPECT_EQ (geo.nodePosition (bell, grid).y, 340.0f - 16.0f);
    const EqBandSettings lowPass { EqBandType::lowPass, 1000.0f, 20.0f, 1.0f, 2, true, false };
    // A low-pass band's 20 dB gain does not move its node, which stays on the 0 dB row at 171. Its
    // hit point stays there too.
    EXPECT_EQ (geo.nodePosition (lowPass, grid).y, 171.0f);
    EXPECT_EQ (geo.nodeHitPosition (lowPass, grid).y, 171.0f);

    // x: the curve starts 38 px right of the plot and the usable width ends 1 px before its right edge.
    EXPECT_EQ (geo.curveLeft(), 46.0f);
    EXPECT_EQ (geo.usableWidth(), 470.0f);
    EXPECT_EQ (geo.frequencyToX (1.0f, grid), 46.0f);
    EXPECT_EQ (geo.frequencyToX (30000.0f, grid), 516.0f);
    EXPECT_NEAR (geo.xToFrequency (geo.frequencyToX (1234.0f, grid), grid), 1234.0f, 0.5f);

    // A panel narrower than the dB scale keeps the curve's left edge 32 px from the right.
    EqPlotGeometry narrow { { 0.0f, 0.0f, 50.0f, 100.0f }, 12.0f };
    // Each case here fits the lesser of left + 38 and right - 32: min (38, 18) gives 18, and min
    // (38, -32) gives -32 for the empty plot.
    EXPECT_EQ (narrow.curveLeft(), 18.0f);
    // Before the first layout the plot is empty and the curves lie off the panel.
    EqPlotGeometry empty { {}, 12.0f };
    EXPECT_EQ (empty.curveLeft(), -32.0f);
    EXPECT_LT (empty.frequencyToX (20000.0f, grid), 0.0f);
}

//==============================================================================
TEST (PadGeometry, PadBoundsAndBoxes)
{
    // The pad is a centred square: 293 px in a 528 x 375 panel, and 48 px at (126, 26) in a 300 x
    // 100 panel. It shrinks to 1 px at 53 x 53 and is empty at a width of 52.
    EXPECT_EQ (SaturationPadPanel::padBoundsFor ({ 0, 0, 528, 375 }), Rect (117, 41, 293, 293));
    EXPECT_EQ (SaturationPadPanel::padBoundsFor ({ 0, 0, 300, 100 }), Rect (126, 26, 48, 48));
    EXPECT_EQ (SaturationPadPanel::padBoundsFor ({ 0, 0, 53, 53 }), Rect (26, 26, 1, 1));
    EXPECT_TRUE (SaturationPadPanel::padBoundsFor ({ 0, 0, 52, 200 }).isEmpty());
    EXPECT_EQ (SaturationPadPanel::padBoundsFor ({ 0, 0, 24, 24 }), Rect());

    const Rect pad (117, 41, 293, 293);
    // Name boxes are 96 x 18 and sit outside the pad's corners, indexed top-left, top-right,
    // bottom-left, bottom-right. Left boxes end 4 px before the pad's x 117, and right boxes start
    // 4 px past its right edge at 410. Top boxes end 4 px above y 41, and bottom boxes start 4 px
    // below y 334.
    EXPECT_EQ (SaturationPadPanel::nameBoxFor (pad, 0), Rect (17, 19, 96, 18));
    EXPECT_EQ (SaturationPadPanel::nameBoxFor (pad, 1), Rect (414, 19, 96, 18));
    EXPECT_EQ (SaturationPadPanel::nameBoxFor (pad, 2), Rect (17, 338, 96, 18));
    EXPECT_EQ (SaturationPadPanel::nameBoxFor (pad, 3), Rect (414, 338, 96, 18));
    // Share boxes are 14 px tall and sit on the far side of their name box. The top ones end at y
    // 18, 1 px above the name box. The bottom ones start at y 357, 1 px past the name box's end at
    // 356.
    EXPECT_EQ (SaturationPadPanel::shareBoxFor (pad, 0), Rect (17, 4, 96, 14));
    EXPECT_EQ (SaturationPadPanel::shareBoxFor (pad, 1), Rect (414, 4, 96, 14));
    EXPECT_EQ (SaturationPadPanel::shareBoxFor (pad, 2), Rect (17, 357, 96, 14));
    EXPECT_EQ (SaturationPadPanel::shareBoxFor (pad, 3), Rect (414, 357, 96, 14));

    // Share numbers round half away from zero.
    EXPECT_EQ (SaturationPadPanel::shareNumber (0.125f), 13);
    EXPECT_EQ (SaturationPadPanel::shareNumber (0.375f), 38);
    EXPECT_EQ (SaturationPadPanel::shareNumber (0.625f), 63);
    EXPECT_EQ (SaturationPadPanel::shareNumber (0.0049f), 0);
    // Fractions outside 0..1 are clamped: 1.7 gives 100 and -0.2 gives 0. 0.0049 is 0.49 percent
    // and rounds to 0.
    EXPECT_EQ (SaturationPadPanel::shareNumber (1.7f), 100);
    EXPECT_EQ (SaturationPadPanel::shareNumber (-0.2f), 0);
}

//==============================================================================
TEST (StripText, FrequencyParsing)
{
    struct Row { const char* text; float hz; };
    // Commas are dropped rather than read as decimal points, so "2,200" is 2200 and "2,2k" is
    // 22000. Case and spaces around "k" and "Hz" are ignored, and an exponent that underflows
    // gives 0.
    for (const auto& r : { Row { "2200", 2200 }, Row { "2.2k", 2200 }, Row { "2.2 kHz", 2200 }, Row { "2.2 KHZ", 2200 },
                           Row { "2,200", 2200 }, Row { "2,2k", 22000 }, Row { "0", 0 }, Row { ".5k", 500 },
                           Row { "2.2k Hz", 2200 }, Row { "2.2 k hz", 2200 }, Row { " 440 ", 440 }, Row { "2200 Hz", 2200 },
                           Row { "1e3", 1000 }, Row { "1e-99999999999", 0 } })
        EXPECT_NEAR (parseFrequencyText (r.text), r.hz, 0.01f) << r.text;

    // No number, or an infinite one: the value stays as it is. An exponent of ten digits or more
    // is not read modulo 2^32 ("1e4294967297" is not 10).
    for (auto* text : { "", ",,,", "  ", ", ,", "hz", "k", "khz", ".", "-", "-k", "1e4294967297", "1e39", "1e36k", "inf" })
        EXPECT_TRUE (std::isnan (parseFrequencyText (text))) << "[" << text << "]";
}

TEST (StripText, GainAndQParsing)
{
    struct Row { const char* text; float value; };
    // "7-" reads as 7, so characters after the number are ignored. A lone sign or point, a doubled
    // sign, or an exponent beyond float range gives NaN.
    for (const auto& r : { Row { "-3.5", -3.5f }, Row { "1.5", 1.5f }, Row { " +2 ", 2.0f }, Row { ".25", 0.25f },
                           Row { "-.5", -0.5f }, Row { "7-", 7.0f }, Row { "0.707", 0.707f } })
        EXPECT_EQ (parseStripNumberText (r.text), r.value) << r.text;

    for (auto* text : { "", "-", "+", ".", "-.", "+-1", "1e4294967297", "1e39", "-1e39", "nan", "inf" })
        EXPECT_TRUE (std::isnan (parseStripNumberText (text))) << "[" << text << "]";

    // What the fields show reads back as the same value.
    for (float v : { -24.0f, -3.5f, 0.0f, 0.02f, 24.0f })
        EXPECT_NEAR (parseStripNumberText (formatGainText (v)), v, 0.005f) << v;
    for (float v : { 0.05f, 0.707f, 40.0f })
        EXPECT_NEAR (parseStripNumberText (formatQText (v)), v, 0.0005f) << v;
    // The frequency round trip must be exact, unlike the gain and Q ones, which allow a small
    // tolerance.
    for (float v : { 1.0f, 2200.0f, 96000.0f })
        EXPECT_EQ (parseFrequencyText (formatFrequencyText (v)), v) << v;
}

TEST (StripText, NoteParsing)
{
    struct Row { const char* text; float hz; };
    // A sign between the letter and the octave is skipped, so "A+4" is A4, while "-" before a
    // digit gives a negative octave. B#4 and Cb4 cross the octave boundary to C5 (523.25 Hz) and
    // B3 (246.94 Hz).
    for (const auto& r : { Row { "A4", 440.0f }, Row { "A 4", 440.0f }, Row { "a4", 440.0f }, Row { "Bb4", 466.1638f },
                           Row { "bb4", 466.1638f }, Row { "BB4", 466.1638f }, Row { "C-1", 8.175799f }, Row { "G9", 12543.854f },
                           Row { "C#4", 277.1826f }, Row { " e 2 ", 82.40689f }, Row { "Cb4", 246.9417f }, Row { "B#4", 523.2511f },
                           Row { "B#3", 261.6256f }, Row { "A+4", 440.0f }, Row { "f-1", 10.913383f } })
    {
        float hz = 0.0f;
        ASSERT_TRUE (parseNoteText (r.text, hz)) << r.text;
        EXPECT_NEAR (hz, r.hz, r.hz * 1e-5f) << r.text;
    }

    // Accepted notes run from C-1 to G9. G#9 and Cb-1, one semitone past each end, are rejected
    // along with doubled accidentals, a missing octave and trailing characters.
    for (auto* text : { "G#9", "H4", "A", "", "A-", "A+", "c##4", "A4x", "A 4 4", "c99999999999", "A123", "#4", "4A", "Cb-1" })
    {
        float hz = -1.0f;
        EXPECT_FALSE (parseNoteText (text, hz)) << text;
        EXPECT_EQ (hz, -1.0f) << "a rejected text leaves the value alone: " << text;
    }
}

TEST (StripText, NoteNamesAndCents)
{
    struct Row { float hz; const char* name; const char* cents; };
    // Names and cents are measured from A4 = 440 Hz, so 1000 Hz is B5 plus 21 cents, and 445 Hz is
    // A4 plus 20 cents. Octaves are not capped at 9: 96 kHz names F#12. 0.5 Hz and NaN give empty
    // strings, while 1 Hz still names C-4.
    for (const auto& r : { Row { 440.0f, "A4", "0 ct" }, Row { 261.63f, "C4", "0 ct" }, Row { 1000.0f, "B5", "+21 ct" },
                           Row { 445.0f, "A4", "+20 ct" }, Row { 435.0f, "A4", "-20 ct" }, Row { 8.1758f, "C-1", "0 ct" },
                           Row { 12543.85f, "G9", "0 ct" }, Row { 1.0f, "C-4", "-38 ct" }, Row { 96000.0f, "F#12", "+23 ct" },
                           Row { 14000.0f, "A9", "-10 ct" }, Row { 0.5f, "", "" }, Row { std::nanf (""), "", "" } })
    {
        EXPECT_EQ (formatNoteName (r.hz), r.name) << r.hz;
        EXPECT_EQ (formatCentsOffset (r.hz), r.cents) << r.hz;
    }
}

TEST (StripText, LogPosition)
{
    // logPosition places a value on a logarithmic scale from min to max, clamped to 0..1. The
    // geometric mean sqrt (0.05 * 40) gives 0.5, and 100 clamps to 1. NaN, a range with min equal
    // to max, or a min of 0 gives the midpoint 0.5.
    EXPECT_EQ (logPosition (0.05f, 0.05f, 40.0f), 0.0f);
    EXPECT_EQ (logPosition (40.0f, 0.05f, 40.0f), 1.0f);
    EXPECT_NEAR (logPosition (std::sqrt (0.05f * 40.0f), 0.05f, 40.0f), 0.5f, 1e-5f);
    EXPECT_EQ (logPosition (100.0f, 0.05f, 40.0f), 1.0f);
    EXPECT_EQ (logPosition (std::nanf (""), 1.0f, 2.0f), 0.5f);
    EXPECT_EQ (logPosition (1.0f, 2.0f, 2.0f), 0.5f);
    EXPECT_EQ (logPosition (1.0f, 0.0f, 2.0f), 0.5f);
}
