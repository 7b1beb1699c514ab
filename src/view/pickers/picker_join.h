#pragma once

// Gives the pickers to the screens that ask for them through hooks (the
// folder comparison's folder buttons).
void installPickerOpeners();
