#include "MainComponent.h"

MainComponent::MainComponent()
{
    setSize (900, 600);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff222222));
}
