#pragma once

#include "engine/EqFilters.h"
#include "engine/processor/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// What the band strip asks of the graph it belongs to.
class EqBandStripHost
{
public:
    virtual ~EqBandStripHost() = default;

    // The component the strip's controls sit in.
    virtual juce::Component& getStripParent() = 0;
    virtual int getSelectedBand() const = 0;
    // Chooses the selected band again (kept within 0..7) and lays the strip out for it.
    virtual void selectBand() = 0;
    virtual EqBandType getBandType (int band) const = 0;
    // The processing rate (48000 when not positive): the band frequencies stay below half of it.
    virtual double getRate() const = 0;
    // False before the processor's first prepare: the rate is then a placeholder that limits no
    // band frequency.
    virtual bool isRateKnown() const = 0;
    virtual float getBandFrequency (int band) const = 0;
    virtual float getBandGain (int band) const = 0;
    virtual float getBandQ (int band) const = 0;
    // A band parameter; null for a missing one or a band outside 0..7.
    virtual juce::RangedAudioParameter* getBandParameter (int band, EqBandField field) const = 0;
};
