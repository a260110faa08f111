#include "engine/EqStripEngine.h"

// Interface placeholder; the processing follows.

void EqFilterStage::prepare (const juce::dsp::ProcessSpec& spec, double, double) { onePole.prepare (spec); onePoleRate = spec.sampleRate; }
void EqFilterStage::configure (const EqSectionSpec&, bool) {}
void EqFilterStage::configureSvf (int, float, float, float, bool) {}
void EqFilterStage::copyCoefficientsFrom (const EqFilterStage&) {}
void EqFilterStage::clearState() noexcept { onePole.reset(); svf.clearState(); }
void EqFilterStage::setOnePoleCutoff (float hz) { onePole.setCutoffFrequency (eqClampOnePoleCutoff (hz, onePoleRate)); }

EqStripEngine::EqStripEngine() { cascadeSpecs.reserve (6); }
EqStripEngine::~EqStripEngine() = default;
void EqStripEngine::prepare (double maxRate, int numCh, int, double, int) { processingRate = std::max (maxRate, 1000.0); numChannels = numCh; }
void EqStripEngine::setSampleRate (double rate) { processingRate = std::max (rate, 1000.0); }
void EqStripEngine::setStripBypassed (bool b) noexcept { stripBypassed = b; }
void EqStripEngine::setBandBypassed (int, bool) {}
void EqStripEngine::setBandType (int, int) noexcept {}
void EqStripEngine::setBandFrequency (int, float) noexcept {}
void EqStripEngine::setBandGain (int, float) noexcept {}
void EqStripEngine::setBandQ (int, float) noexcept {}
void EqStripEngine::setBandSlopeOrder (int, int) noexcept {}
void EqStripEngine::process (juce::AudioBuffer<float>&, int, int) {}
void EqStripEngine::reset() {}
int EqStripEngine::getRampLength() const noexcept { return 0; }
const EqChannelSections* EqStripEngine::getChannel (int) const noexcept { return nullptr; }
const EqFilterStage* EqStripEngine::getSection (int, int, int) const noexcept { return nullptr; }
void EqStripEngine::rebuildIfDirty() {}
void EqStripEngine::rebuildActiveLists() {}
void EqStripEngine::prepareSections() {}
bool EqStripEngine::anyRampRunning() const noexcept { return false; }
bool EqStripEngine::stepRamps() noexcept { return false; }
void EqStripEngine::processChunk (float* const*, int, int, int) noexcept {}
void EqStripEngine::flushStates (int) noexcept {}
