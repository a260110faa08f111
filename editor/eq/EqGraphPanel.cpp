/*
 * Draws one EQ strip's interactive graph and keeps its costly parts cached between paints. The
 * constructor looks up every band parameter once and registers as a listener on each, and the
 * strip bypass and oversampling parameters too; the destructor undoes this before the strip lets
 * go of its attachments. Each paint takes the background from an image kept at the screen's pixel
 * density and snapshots the bands from the parameters. It then draws the backdrop, the response
 * curves, the dB labels, the nodes and the backdrop labels, in that order. The curves pass through
 * two caches: per-column dB responses, then a curve layer image that is blended only over the
 * tiles where it has pixels.
 */
#include "editor/eq/EqGraphPanel.h"

#include "editor/look/FontOptions.h"
#include "editor/look/TolvanePalette.h"
#include "engine/processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
// Compares every field that affects a drawn curve with exact equality, so any float change at all
// marks the cached response as stale.
bool sameBand (const EqBandSettings& a, const EqBandSettings& b)
{
    return a.type == b.type && a.freqHz == b.freqHz && a.gainDb == b.gainDb && a.q == b.q && a.slopeOrder == b.slopeOrder
           && a.inUse == b.inUse && a.bypass == b.bypass;
}

// The parts of a premultiplied layer (drawn for area at scale) that hold any pixel that is not
// clear, as 16-pixel tiles in the area's coordinates, widened by one unit so that a scaled drawing's
// interpolation at their edges is kept.
juce::RectangleList<int> coveredTiles (const juce::Image& layer, juce::Rectangle<int> area, float scale)
{
    // Tiles are 16 physical pixels square; each tile row is scanned and then turned into
    // horizontal runs of covered tiles.
    constexpr int tile = 16;
    const int w = layer.getWidth(), h = layer.getHeight();
    // Ceiling division: a 100-pixel-wide layer gives 7 tiles, and the last one covers only columns
    // 96 to 99.
    const int tilesAcross = (w + tile - 1) / tile;
    const juce::Image::BitmapData data (layer, juce::Image::BitmapData::readOnly);
    // One flag per tile column, cleared again at the start of each tile row.
    std::vector<bool> used ((size_t) tilesAcross);
    juce::RectangleList<int> cover;
    // Converts a physical pixel coordinate to area units, rounding down for starts and up for ends
    // so a rectangle never shrinks; at scale 2, pixel 33 is 16.5, giving 16 or 17.
    auto toArea = [&] (int physical, bool up)
    {
        const float v = (float) physical / scale;
        return up ? (int) std::ceil (v) : (int) std::floor (v);
    };

    for (int ty = 0; ty < h; ty += tile)
    {
        std::fill (used.begin(), used.end(), false);
        const int rowEnd = juce::jmin (h, ty + tile);
        for (int y = ty; y < rowEnd; ++y)
        {
            // A pixel counts as clear only when its whole 32-bit word is zero, which in a
            // premultiplied layer means zero alpha.
            const auto* pixel = reinterpret_cast<const juce::uint32*> (data.getLinePointer (y));
            for (int x = 0; x < w; ++x)
                if (pixel[x] != 0)
                    used[(size_t) (x / tile)] = true;
        }
        // Adjacent covered tiles in a row merge into one rectangle, which keeps the clip list
        // short.
        for (int tx = 0; tx < tilesAcross;)
        {
            if (! used[(size_t) tx])
            {
                ++tx;
                continue;
            }
            const int runStart = tx;
            while (tx < tilesAcross && used[(size_t) tx])
                ++tx;
            // Example at scale 2 with area x 10, a run of tiles 2 to 4 and w 100: left is 10 +
            // floor (32 / 2) - 1 = 25, right is 10 + ceil (80 / 2) + 1 = 51.
            const int left = area.getX() + toArea (runStart * tile, false) - 1;
            const int right = area.getX() + toArea (juce::jmin (w, tx * tile), true) + 1;
            const int top = area.getY() + toArea (ty, false) - 1;
            const int bottom = area.getY() + toArea (rowEnd, true) + 1;
            cover.add (juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom));
        }
    }
    return cover;
}
} // namespace

//==============================================================================
EqGraphPanel::EqGraphPanel (juce::AudioProcessorValueTreeState& state, TolvaneVintreyClipperProcessor& p,
                            EqStrip eqStrip, EqBackdropState* backdropState, AnalyzerWorker* worker)
    : apvts (state), processor (p), strip (eqStrip), backdrop (backdropState), analyzer (worker)
{
    // A parameter that cannot be found stays null here, and every getter below then falls back to
    // its default.
    for (int band = 0; band < eqBandsPerStrip; ++band)
        for (int field = 0; field < numEqBandFields; ++field)
            bandParams[band][field] = findBandParameter (apvts, strip, band, (EqBandField) field);
    stripBypassParam = apvts.getParameter (paramId::stripBypass (strip));

    // The panel can be opaque because the background's fillAll covers every pixel of it.
    setOpaque (true);
    // A click on the graph keeps the keys with the host.
    setMouseClickGrabsKeyboardFocus (false);
    // The strip's controls must exist before selectBand(), which refreshes them and binds their
    // attachments.
    bandStrip.addControls();

    // Clamps the selection, caches the slope choices, binds the strip to the selected band and
    // lays everything out.
    selectBand();

    // Listeners are added only once the panel is fully built; each record keeps the parameter's
    // index together with its band and field, so a callback can be mapped back to what changed.
    for (int band = 0; band < eqBandsPerStrip; ++band)
        for (int field = 0; field < numEqBandFields; ++field)
            if (auto* param = bandParams[band][field])
                listened.push_back ({ param, param->getParameterIndex(), band, field });
    // These two parameters are recorded with band and field -1, since they belong to no band.
    for (auto* param : { stripBypassParam, apvts.getParameter (paramId::oversampling) })
        if (param != nullptr)
            listened.push_back ({ param, param->getParameterIndex(), -1, -1 });
    for (auto& l : listened)
        l.param->addListener (this);
}

EqGraphPanel::~EqGraphPanel()
{
    // Removing the listeners first means no parameter callback can arrive while the panel is being
    // torn down.
    for (auto& l : listened)
        l.param->removeListener (this);
    // Drops any async update and pending timer work queued by earlier callbacks.
    cancelPendingUpdate();
    stopTimer();
    // Closes any gestures a node press left open, so the host never sees a gesture that does not
    // end.
    endNodeDragGestures();

    // A field being typed into commits now, while the panel is still whole.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && isParentOf (focused))
        if (dynamic_cast<EqStripField*> (focused) != nullptr)
            focused->giveAwayKeyboardFocus();

    // Comes after the focus handover above, so a field's commit happens before the strip lets go
    // of its attachments.
    bandStrip.releaseAttachments();
}

//==============================================================================
template <typename ParameterType>
ParameterType* EqGraphPanel::bandParameterAs (int band, EqBandField field) const
{
    // Out-of-range bands give null rather than indexing outside the table.
    if (band < 0 || band >= eqBandsPerStrip)
        return nullptr;
    // A parameter of another type also gives null, and the caller then uses its fallback value.
    return dynamic_cast<ParameterType*> (bandParams[band][(int) field]);
}

float EqGraphPanel::getBandFrequency (int band) const
{
    auto* p = bandParameterAs<juce::AudioParameterFloat> (band, EqBandField::freqHz);
    return p != nullptr ? p->get() : 440.0f;
}

float EqGraphPanel::getBandGain (int band) const
{
    auto* p = bandParameterAs<juce::AudioParameterFloat> (band, EqBandField::gainDb);
    return p != nullptr ? p->get() : 0.0f;
}

float EqGraphPanel::getBandQ (int band) const
{
    auto* p = bandParameterAs<juce::AudioParameterFloat> (band, EqBandField::q);
    return p != nullptr ? p->get() : 1.0f;
}

bool EqGraphPanel::isBandInUse (int band) const
{
    auto* p = bandParameterAs<juce::AudioParameterBool> (band, EqBandField::inUse);
    return p != nullptr && p->get();
}

EqBandType EqGraphPanel::getBandType (int band) const
{
    auto* p = bandParameterAs<juce::AudioParameterChoice> (band, EqBandField::type);
    return eqBandTypeFromIndex (p != nullptr ? p->getIndex() : 0);
}

bool EqGraphPanel::isStripBypassed() const
{
    auto* p = dynamic_cast<juce::AudioParameterBool*> (stripBypassParam);
    return p != nullptr && p->get();
}

void EqGraphPanel::selectBand()
{
    // Keeps selectedBand within 0 to eqBandsPerStrip - 1 before anything indexes with it.
    selectedBand = juce::jlimit (0, eqBandsPerStrip - 1, selectedBand);
    // Stores each band's slope choice as a rounded plain value, refreshed on every selection.
    for (int band = 0; band < eqBandsPerStrip; ++band)
        if (auto* slope = bandParams[band][(int) EqBandField::slopeOrder])
            cachedSlopeIndex[band] = juce::roundToInt (plainValueOf (*slope));

    bandStrip.refresh();
    // Attachments are rebuilt only when the strip is bound to a different band, not on every
    // reselect.
    if (bandStrip.boundBand != selectedBand)
        bandStrip.bindAttachments();
    // Lays the strip out again, since its controls can change with the selected band.
    resized();
}

juce::RangedAudioParameter* EqGraphPanel::getBandParameter (int band, EqBandField field) const
{
    return band >= 0 && band < eqBandsPerStrip ? bandParams[band][(int) field] : nullptr;
}

// Writes every field of each band, so the array's previous contents never show through; a missing
// parameter gives 440 Hz, 0 dB, defaultBandQ, slope order 1, or false.
void EqGraphPanel::snapshotBands (EqBandSettings (&settings)[eqBandsPerStrip]) const
{
    for (int band = 0; band < eqBandsPerStrip; ++band)
    {
        auto& s = settings[band];
        auto* freq = bandParameterAs<juce::AudioParameterFloat> (band, EqBandField::freqHz);
        auto* gain = bandParameterAs<juce::AudioParameterFloat> (band, EqBandField::gainDb);
        auto* q = bandParameterAs<juce::AudioParameterFloat> (band, EqBandField::q);
        auto* slope = bandParameterAs<juce::AudioParameterChoice> (band, EqBandField::slopeOrder);
        auto* inUse = bandParameterAs<juce::AudioParameterBool> (band, EqBandField::inUse);
        auto* bypass = bandParameterAs<juce::AudioParameterBool> (band, EqBandField::bypass);

        s.type = getBandType (band);
        s.freqHz = freq != nullptr ? freq->get() : 440.0f;
        s.gainDb = gain != nullptr ? gain->get() : 0.0f;
        s.q = q != nullptr ? q->get() : defaultBandQ;
        // The choice index is converted to a filter order before it is stored.
        s.slopeOrder = slope != nullptr ? slopeChoiceToOrder (slope->getIndex()) : 1;
        s.inUse = inUse != nullptr && inUse->get();
        s.bypass = bypass != nullptr && bypass->get();
    }
}

double EqGraphPanel::getRate() const
{
    const double rate = processor.getProcessingSampleRate();
    // NaN, infinite, zero and negative rates all fall back to 48000.
    return std::isfinite (rate) && rate > 0.0 ? rate : 48000.0;
}

bool EqGraphPanel::isRateKnown() const
{
    return processor.hasBeenPrepared();
}

float EqGraphPanel::xToFrequency (float x) const
{
    // The grid depends on the rate, so a change of rate also changes where x lands in frequency.
    const auto grid = getFrequencyGrid (getRate());
    return plotGeometry().xToFrequency (x, *grid);
}

//==============================================================================
void EqGraphPanel::resized()
{
    // The plot and strip rectangles are recomputed from the whole bounds on each layout.
    const auto areas = computeEqPanelAreas (getLocalBounds());
    plotArea = areas.plot;
    stripArea = areas.strip;

    bandStrip.layOut (stripArea);
}

//==============================================================================
void EqGraphPanel::paintBackground (juce::Graphics& g, const EqPlotGeometry& geo, const FrequencyGrid& grid)
{
    g.fillAll (palette::panel);

    // Whole-pixel coordinates plus 0.5 put the one-pixel separator on pixel centres, so it draws
    // crisp.
    const int ix = juce::roundToInt (plotArea.getX());
    const int iy = juce::roundToInt (plotArea.getY());
    const int ih = juce::roundToInt (plotArea.getHeight());

    g.setColour (palette::outline.withAlpha (0.35f));
    // jmax keeps the line from running upward when the plot is less than one pixel high.
    g.drawLine ((float) ix + 0.5f, (float) iy + 0.5f, (float) ix + 0.5f, (float) iy + 0.5f + (float) juce::jmax (ih - 1, 0), 1.0f);

    const float cl = geo.curveLeft();
    // The dB strip is drawn only when it is wider than a pixel and the plot has height.
    if (cl - plotArea.getX() > 1.0f && plotArea.getHeight() > 1.0f)
    {
        g.setColour (palette::panel.withAlpha (0.88f));
        g.fillRoundedRectangle ({ plotArea.getX(), plotArea.getY(), cl - plotArea.getX(), plotArea.getHeight() }, 4.0f);
    }

    g.setColour (palette::greyText.withAlpha (0.25f));
    forEachDbRow (geo, [&] (const EqDbRow& row)
    {
        if (row.line)
            g.drawHorizontalLine (row.y, cl, geo.right() - 1.0f);
    });

    // The 0 dB line sits at the clamped fraction range / span of the plot height above the bottom;
    // for example, a ratio of 0.5 over a 200-pixel plot puts it 100 px above geo.bottom().
    const float y0 = geo.bottom() - juce::jlimit (0.0f, 1.0f, geo.range() / geo.span()) * plotArea.getHeight();
    {
        juce::Path zero;
        zero.startNewSubPath (cl, y0);
        zero.lineTo (geo.right(), y0);
        g.setColour (palette::eqZeroLine.withAlpha (0.52f));
        g.strokePath (zero, juce::PathStrokeType (1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }

    // At least one unit wide, so a collapsed curve area still gives the axis labels a valid
    // rectangle.
    const juce::Rectangle<float> axisArea (cl, plotArea.getY(), juce::jmax (geo.right() - cl, 1.0f), plotArea.getHeight());
    drawFrequencyAxisLabels (g, axisArea, axisArea.toNearestInt(), grid, 15);
}

void EqGraphPanel::paint (juce::Graphics& g)
{
    const auto geo = plotGeometry();
    const double rate = getRate();
    const auto gridRef = getFrequencyGrid (rate);   // held for the whole paint
    const auto& grid = *gridRef;

    // The background (grid, dB strip, zero line, frequency labels) is kept as an image at the
    // screen's pixel density until the size, the plot, the gain range or the rate changes. At a
    // fractional density the panel would not sit on whole device pixels: it is drawn directly.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    auto& cache = background;
    // Example: at scale 1.5 the background is painted directly every time, while at 2 it is
    // cached; an empty panel is also painted directly, which avoids creating a zero-sized image.
    if (scale != std::round (scale) || scale < 1.0f || getWidth() <= 0 || getHeight() <= 0)
    {
        paintBackground (g, geo, grid);
    }
    else
    {
        // Any change in size, plot, gain range, rate or density makes the image stale.
        if (cache.image.isNull() || cache.size != getLocalBounds() || cache.plot != plotArea || cache.range != dbRange || cache.rate != rate
            || cache.scale != scale)
        {
            // The image has no alpha channel because the background covers the whole panel; it is
            // sized in device pixels, so a 400 by 300 panel at scale 2 gives 800 by 600.
            cache.image = juce::Image (juce::Image::RGB, juce::roundToInt ((float) getWidth() * scale),
                                   juce::roundToInt ((float) getHeight() * scale), false);
            {
                juce::Graphics bg (cache.image);
                // Scaling lets paintBackground keep using component coordinates while it draws at
                // full density.
                bg.addTransform (juce::AffineTransform::scale (scale));
                paintBackground (bg, geo, grid);
            }
            cache.size = getLocalBounds();
            cache.plot = plotArea;
            cache.range = dbRange;
            cache.rate = rate;
            cache.scale = scale;
        }
        g.setOpacity (1.0f);
        // Scaling back by 1 / scale maps one image pixel onto one device pixel.
        g.drawImageTransformed (cache.image, juce::AffineTransform::scale (1.0f / scale));

        // The dB strip's rounded corners lie on fractional coordinates, which the panel's offset on
        // the screen rounds a little differently: they are drawn in place, as without the image.
        const juce::Rectangle<float> dbStrip (plotArea.getX(), plotArea.getY(), geo.curveLeft() - plotArea.getX(), plotArea.getHeight());
        // A 12-pixel square around each corner of the dB strip is the only part repainted
        // directly.
        juce::RectangleList<int> corners;
        for (auto corner : { dbStrip.getTopLeft(), dbStrip.getTopRight(), dbStrip.getBottomLeft(), dbStrip.getBottomRight() })
            corners.add (juce::Rectangle<float> (corner.x - 6.0f, corner.y - 6.0f, 12.0f, 12.0f).getSmallestIntegerContainer());
        juce::Graphics::ScopedSaveState saved (g);
        // A false result means the corner squares are clipped away entirely, so they need no
        // redraw.
        if (g.reduceClipRegion (corners))
            paintBackground (g, geo, grid);
    }

    // Default values first, which snapshotBands then overwrites field by field.
    EqBandSettings bands[eqBandsPerStrip];
    for (auto& band : bands)
        band = EqBandSettings { EqBandType::bell, 700.0f, 0.0f, defaultBandQ, 1, false, false };
    snapshotBands (bands);
    // The strip's texts follow the parameters on each paint only while no node is being dragged.
    if (dragBand < 0)
    {
        bandStrip.refreshNoteText();
        bandStrip.refreshFrequencyText();
        bandStrip.refreshGainAndQTexts();
    }
    const bool bypassed = isStripBypassed();
    const float cl = geo.curveLeft();

    // The backdrop goes over the background, so the curves, labels and nodes all stay above it.
    drawBackdrop (g);
    drawCurves (g, geo, gridRef, bands, bypassed, rate);

    // dB labels.
    const int labelWidth = juce::jlimit (14, 38, juce::roundToInt (cl - plotArea.getX()));
    const int labelLeft = juce::roundToInt (plotArea.getX()) - 4;
    g.setFont (makeFont (10.5f));
    forEachDbRow (geo, [&] (const EqDbRow& row)
    {
        if (! row.label)
            return;
        const int level = juce::roundToInt (row.level);
        const bool zeroLevel = std::abs (row.level) < 0.001f;
        g.setColour (zeroLevel ? palette::eqZeroLine.withAlpha (0.8f) : palette::greyText.withAlpha (0.82f));
        // Only positive levels get a "+": level 6 reads "+6 dB", while 0 and -6 read "0 dB" and
        // "-6 dB".
        g.drawText ((level > 0 ? "+" : "") + juce::String (level) + " dB", juce::Rectangle<int> (labelLeft, row.y - 7, labelWidth, 14),
                    juce::Justification::centredRight, true);
    });

    // Nodes, band 7 first so that band 0 ends on top.
    juce::Graphics::ScopedSaveState nodeClip (g);
    // Nodes are clipped to the plot minus its top pixel and the bottom 16 px, the same band that
    // limits the curves.
    g.reduceClipRegion (juce::roundToInt (plotArea.getX()), juce::roundToInt (plotArea.getY() + 1.0f), juce::roundToInt (plotArea.getWidth()),
                        juce::roundToInt ((geo.bottom() - 16.0f) - (plotArea.getY() + 1.0f)));
    for (int band = eqBandsPerStrip - 1; band >= 0; --band)
    {
        const auto& b = bands[band];
        if (! b.inUse)
            continue;
        // When the strip is bypassed, every node fades to 0.42; otherwise only a bypassed band
        // fades, to 0.4.
        const float N = bypassed ? 0.42f : (b.bypass ? 0.4f : 1.0f);
        const auto pos = geo.nodePosition (b, grid);
        const auto base = palette::eqBand (band);
        // The selected node is the only one drawn larger, with an accent outline and a thicker
        // stroke.
        if (band == selectedBand)
            drawNode (g, b.type, pos.x, pos.y, true, base.withAlpha (N * 0.95f), palette::accent.withAlpha (0.95f), 2.1f, N);
        else
            drawNode (g, b.type, pos.x, pos.y, false, base.withAlpha (N * 0.78f), palette::panel.brighter (0.28f), 1.2f, N);
    }
    drawBackdropLabels (g);
}

void EqGraphPanel::drawCurves (juce::Graphics& g, const EqPlotGeometry& geo, const FrequencyGridRef& gridRef,
                               const EqBandSettings (&bands)[eqBandsPerStrip], bool stripBypassed, double rate)
{
    const auto& grid = *gridRef;
    const float cl = geo.curveLeft();
    const float usable = geo.usableWidth();
    const int count = (int) grid.size();
    // At least one column, so the vectors sized from this always have a first element for
    // buildPath.
    const int columns = juce::jmax (1, juce::roundToInt (geo.right() - cl));

    // The responses in dB per pixel column: recomputed only for what changed.
    auto& c = curves;
    bool changed = false;
    // A new grid, width or rate invalidates every response; keeping gridHeld with the pointer
    // keeps the grid held while the cache uses it.
    if (c.grid != &grid || c.columns != columns || c.usable != usable || c.rate != rate)
    {
        c.grid = &grid;
        c.gridHeld = gridRef;
        c.columns = columns;
        c.usable = usable;
        c.rate = rate;
        c.frequencies.resize ((size_t) columns);
        c.mainDb.resize ((size_t) columns);
        for (int i = 0; i < columns; ++i)
        {
            // Maps a column to a fractional grid index; with usable 400 and 201 grid points,
            // column 100 gives 100 / 400 * 200 = 50.
            const float t = (usable > 1e-6f && count >= 2) ? (float) i / usable * (float) (count - 1) : 0.0f;
            c.frequencies[(size_t) i] = gridIndexToFrequency (t, grid);
        }
        // The fresh frequencies make every response stale, both the strip's curve and each band's.
        c.mainValid = false;
        for (int band = 0; band < eqBandsPerStrip; ++band)
        {
            c.bandDb[band].resize ((size_t) columns);
            c.bandValid[band] = false;
        }
    }

    // The strip's curve is recomputed when any band differs or the bypass flips; the loop stops at
    // the first difference.
    bool mainChanged = ! c.mainValid || c.mainBypassed != stripBypassed;
    for (int band = 0; band < eqBandsPerStrip && ! mainChanged; ++band)
        mainChanged = ! sameBand (c.mainBands[band], bands[band]);
    if (mainChanged)
    {
        for (int i = 0; i < columns; ++i)
            c.mainDb[(size_t) i] = computeEqResponseDb (rate, bands, eqBandsPerStrip, c.frequencies[(size_t) i], stripBypassed);
        std::copy (std::begin (bands), std::end (bands), c.mainBands);
        c.mainBypassed = stripBypassed;
        c.mainValid = true;
        changed = true;
    }

    // Per-band curves are not updated while the strip is bypassed, and renderCurves does not draw
    // them then.
    for (int band = 0; band < eqBandsPerStrip && ! stripBypassed; ++band)
    {
        auto own = bands[band];
        // Cleared so a bypassed band still shows its own shape, faded; toggling a band's bypass
        // alone therefore never recomputes its curve.
        own.bypass = false;
        // Bands not in use keep their old data and validity, and renderCurves skips them.
        if (! own.inUse || (c.bandValid[band] && sameBand (c.bandKey[band], own)))
            continue;
        for (int i = 0; i < columns; ++i)
            c.bandDb[band][(size_t) i] = computeEqResponseDb (rate, &own, 1, c.frequencies[(size_t) i], false);
        c.bandKey[band] = own;
        c.bandValid[band] = true;
        changed = true;
    }

    // The curves are drawn into an image at the screen's pixel density, kept until they change.
    const auto area = plotArea.getSmallestIntegerContainer();
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (area.isEmpty())
        return;
    // The gain range moves every y coordinate, so it invalidates the layer even when no response
    // changed.
    if (changed || c.layerArea != area || c.layerScale != scale || c.layerRange != geo.range())
    {
        const int w = juce::jmax (1, juce::roundToInt ((float) area.getWidth() * scale));
        const int h = juce::jmax (1, juce::roundToInt ((float) area.getHeight() * scale));
        // An image of the same size is cleared and reused; clearing matters, because clear pixels
        // are what coveredTiles looks for.
        if (c.layer.getWidth() != w || c.layer.getHeight() != h)
            c.layer = juce::Image (juce::Image::ARGB, w, h, true);
        else
            c.layer.clear (c.layer.getBounds());
        c.layerArea = area;
        c.layerScale = scale;
        c.layerRange = geo.range();

        {
            juce::Graphics lg (c.layer);
            // Shifts the plot's corner to the image origin, then scales to device pixels.
            lg.addTransform (juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()).scaled (scale));
            renderCurves (lg, geo, bands, stripBypassed, grid);
        }
        // The cover is recomputed only when the layer is redrawn, so it always matches the layer's
        // contents.
        c.layerCover = coveredTiles (c.layer, area, scale);
    }
    // Only the tiles that hold a curve are blended: a clear pixel leaves the one below unchanged.
    juce::Graphics::ScopedSaveState saved (g);
    // An empty cover, with no curve pixels, leaves nothing to draw.
    if (! g.reduceClipRegion (c.layerCover))
        return;
    g.setOpacity (1.0f);
    g.drawImageTransformed (c.layer, juce::AffineTransform::scale (1.0f / scale).translated ((float) area.getX(), (float) area.getY()));
}

void EqGraphPanel::renderCurves (juce::Graphics& g, const EqPlotGeometry& geo, const EqBandSettings (&bands)[eqBandsPerStrip],
                                 bool stripBypassed, const FrequencyGrid& grid)
{
    const auto& c = curves;
    const float cl = geo.curveLeft();
    const float usable = geo.usableWidth();
    const int count = (int) grid.size();
    const int columns = c.columns;

    // With usable above 1e-6, t / (count - 1) * usable cancels back to i, so column i sits at cl +
    // i; degenerate widths put every point at cl.
    const auto columnX = [&] (int i)
    {
        if (usable <= 0.0f || count < 2)
            return cl;
        const float t = usable > 1e-6f ? (float) i / usable * (float) (count - 1) : 0.0f;
        return cl + t / (float) (count - 1) * usable;
    };
    const auto buildPath = [&] (juce::Path& path, const std::vector<float>& db)
    {
        path.clear();
        path.startNewSubPath (columnX (0), geo.gainToY (db[0]));
        for (int i = 1; i < columns; ++i)
            path.lineTo (columnX (i), geo.gainToY (db[(size_t) i]));
    };

    // jmin keeps the clip's top no lower than its bottom, so the height below is never negative.
    const float top = juce::jmin (geo.bottom() - 16.0f, plotArea.getY() + 1.0f);
    juce::Path clip;
    clip.addRoundedRectangle (plotArea.getX() + 1.0f, top, juce::jmax (plotArea.getWidth() - 2.0f, 0.0f), (geo.bottom() - 16.0f) - top, 6.0f);
    g.reduceClipRegion (clip);

    if (! stripBypassed)
    {
        // The same zero-line formula as the background, so each fill closes exactly on the drawn 0
        // dB line.
        const float y0 = geo.bottom() - juce::jlimit (0.0f, 1.0f, geo.range() / geo.span()) * plotArea.getHeight();
        for (int band = 0; band < eqBandsPerStrip; ++band)
        {
            if (! bands[band].inUse)
                continue;

            // Bypassed bands draw their fill and stroke at 42% of the normal alpha.
            const float K = bands[band].bypass ? 0.42f : 1.0f;
            const auto colour = palette::eqBand (band);
            buildPath (curvePath, c.bandDb[band]);
            // The fill is the band's curve closed down to the zero line, shading the area between
            // the curve and 0 dB.
            fillPath = curvePath;
            fillPath.lineTo (columnX (columns - 1), y0);
            fillPath.lineTo (columnX (0), y0);
            fillPath.closeSubPath();
            g.setColour (colour.withAlpha (K * 0.09f));
            g.fillPath (fillPath);
            g.setColour (colour.withAlpha (K * 0.55f));
            g.strokePath (curvePath, juce::PathStrokeType (1.22f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        }
    }

    // The strip's curve is drawn last, on top of the band curves, and it is thin and faint when
    // the strip is bypassed.
    buildPath (curvePath, c.mainDb);
    g.setColour (palette::accent.withAlpha (stripBypassed ? 0.35f : 0.95f));
    g.strokePath (curvePath, juce::PathStrokeType (stripBypassed ? 1.0f : 2.55f));
}

void EqGraphPanel::drawNode (juce::Graphics& g, EqBandType type, float x, float y, bool selected, juce::Colour fill,
                             juce::Colour outline, float thickness, float alphaFactor)
{
    // A soft 24-pixel halo at 14% of the fill, scaled by the bypass fade.
    g.setColour (fill.withMultipliedAlpha (alphaFactor * 0.14f));
    g.fillEllipse (x - 12.0f, y - 12.0f, 24.0f, 24.0f);

    const bool triangle = type == EqBandType::lowPass || type == EqBandType::highPass;
    // Triangles are drawn slightly larger than the other shapes, and the selected node is larger
    // by half a pixel.
    const float r = triangle ? (selected ? 6.5f : 6.0f) : (selected ? 5.5f : 5.0f);

    juce::Path marker;
    switch (type)
    {
        case EqBandType::lowShelf:
        case EqBandType::highShelf:
            marker.addRectangle (x - r, y - r, 2.0f * r, 2.0f * r);
            break;
        case EqBandType::lowPass:
        case EqBandType::highPass:
            // Pass filters share an upward triangle whose base sits 0.65 r below the centre.
            marker.addTriangle (x, y - r, x - r, y + 0.65f * r, x + r, y + 0.65f * r);
            break;
        // Notch bands get a diamond.
        case EqBandType::notch:
            marker.startNewSubPath (x, y - r);
            marker.lineTo (x + r, y);
            marker.lineTo (x, y + r);
            marker.lineTo (x - r, y);
            marker.closeSubPath();
            break;
        case EqBandType::bandPass:
            // Band-pass bands get two triangles meeting at the centre point.
            marker.addTriangle (x - r, y - r, x, y, x - r, y + r);
            marker.addTriangle (x + r, y - r, x, y, x + r, y + r);
            break;
        // Bells, and any type not listed above, get a circle.
        default:
            marker.addEllipse (x - r, y - r, 2.0f * r, 2.0f * r);
            break;
    }

    g.setColour (fill);
    g.fillPath (marker);
    g.setColour (outline);
    g.strokePath (marker, juce::PathStrokeType (thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void EqGraphPanel::paintOverChildren (juce::Graphics& g)
{
    // The veil is drawn only for a bypassed strip; drawing it here puts it over the child controls
    // too.
    if (! isStripBypassed())
        return;

    // Inset one pixel and clamped at zero, so a tiny panel gives an empty rectangle instead of a
    // negative one.
    const juce::Rectangle<float> veil (1.0f, 1.0f, juce::jmax ((float) getWidth() - 2.0f, 0.0f), juce::jmax ((float) getHeight() - 2.0f, 0.0f));
    juce::Path clip;
    clip.addRoundedRectangle (veil, 7.0f);
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (clip);
    g.setColour (palette::window.withAlpha (0.62f).interpolatedWith (palette::face, 0.35f).withMultipliedAlpha (0.92f));
    g.fillRect (veil);
}

//==============================================================================
juce::String EqGraphPanel::getTooltip()
{
    // An empty string means no tooltip is shown outside the plot.
    if (! plotArea.contains (hoverPosition))
        return {};
    if (isInDbScale (hoverPosition))
        return "Drag or scroll the dB scale to zoom the gain range.";
    // A limit of 121 is a squared distance, so the node hint appears within 11 px of a node.
    if (findNodeAt (hoverPosition, 121.0f) >= 0)
        return "Modifiers: Shift = fine, Ctrl = constrain frequency, Alt = constrain gain. Scroll to change Q or slope. "
               "Double-click resets the gain. Right-click for context menu.";

    static const char* const modeTexts[] = {
        " Click+hold freeze the spectrum; click to switch between dB and linear scale.",
        " Click to switch to auto level (OSC-A). Drag to zoom the scope: left/right = time, up/down = level. Scroll also zooms time.",
        " Click to switch to manual level (OSC). Drag left/right or scroll to zoom the scope's time window (level is automatic).",
        " Drag or scroll the dB scale to zoom the gain range. Right-click to add a specific filter type."
    };
    // The mode index is clamped to 0 to 3 so it always selects one of the four texts, each of
    // which starts with a space.
    return juce::String ("Double-click to add an EQ node.") + modeTexts[juce::jlimit (0, 3, (int) getScopeDisplayMode())];
}
