#pragma once

// Gives the pickers to the screens that ask for them through hooks (the
// folder comparison's folder buttons; the local file and folder pickers of
// Upload and Download).
void installPickerOpeners();
