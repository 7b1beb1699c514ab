#pragma once

// How an explorer tab arranges its folder tree and its folder listing. The
// member index is what the preference "tarn.explorerViewLayout" holds.
enum class ExplorerViewLayout {
    horizontal = 0, // side by side, divided by a bar dragged sideways
    vertical = 1,   // tree above listing, divided by a bar dragged up and down
};
