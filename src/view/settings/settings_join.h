#pragma once

// Builds the settings dialog into the ribbon (its "General settings"
// command). Called once before the main page is built.
void installSettingsDialog();
