#pragma once

class QThreadPool;

// The worker thread that decodes, counts and sorts big folder listings off
// the UI thread. A single thread on purpose: the C library keeps a heap
// arena per thread, so the memory a listing of 100,000 entries takes and
// gives back is reused by the next big listing, instead of staying behind
// in the arena of whichever pool thread happened to handle the last one.
QThreadPool &listingWorker();

// Has the C library give every buffer of 128 KB and more back to the
// system as soon as it is freed. Called first thing in main().
void returnBigBuffersWhenFreed();
