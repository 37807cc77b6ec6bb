#pragma once
// What a picture fetches, decided from what is known before the server is asked anything: the
// whole picture or only the changed bands, which record (and so which buffer's rows left in the
// segment) it fills, and whether the caller reads it raw. Plain values: no server needed.
#include "capture/WindowSystem.h"
#include "capture/x11/DamageTracker.h"

namespace capture::x11 {

// One of the two records of the last renders, as far as the plan needs it.
struct RecordFacts {
    bool holds = false;     // the target is its buffer as its fill left it (Filled::holds)
    bool present = false;   // it records a buffer at all
    int half = -1;          // the segment half its rows left wait in; -1: none
    bool anyLeft = false;   // rows of it wait there
    // Its buffer holds nothing of its picture, which the caller read where its fetch left it
    // (the region, with the preview's reduction), and read so it is what a picture into the
    // target wants: unchanged, that picture is the same again (Filled::repeats).
    bool repeats = false;
};

struct FetchFacts {
    int width = 0, height = 0;              // where the pixmap and the target overlap
    int targetWidth = 0, targetHeight = 0;  // the target
    // The damage since the last picture is known: `now` (nowCount bands). With `lastKnown` the
    // last picture's is known too: `sinceBefore` is both (what a buffer two pictures old lacks).
    bool damageKnown = false;
    DamageTracker::Bands now{};
    int nowCount = 0;
    bool lastKnown = false;
    DamageTracker::Bands sinceBefore{};
    int sinceBeforeCount = 0;
    int last = 0;  // the slot of the last render's record
    RecordFacts records[2];
    bool shm = false;           // MIT-SHM works
    bool commonLayout = false;  // the pixmap's pixels are what a caller reads raw
    WantedPixels wanted;
};

// What happens to the slot's record.
enum class FetchStep {
    Bands,    // the bands are fetched into the target, the record says what is left
    Nothing,  // nothing changed: the record stands as it is
    Forget,   // nothing to fetch, and the buffer is none of the records'
    // Nothing changed since the last picture, which only its region was fetched for: nothing is
    // fetched, the caller reads that picture's raw pixels again, and the target, like that
    // picture's buffer, holds nothing of it until it is fetched whole.
    Repeat,
};

struct FetchPlan {
    int slot = 0;  // the record this picture fills: the buffer's own, else the older one
    int half = 0;  // the segment half it fetches into: one the other record does not use
    bool whole = false;        // every pixel of the overlap
    bool mostChanged = false;  // the damage covers at least half of the overlap
    // The bands go into a buffer whose rows left wait in its half: those rows are completed
    // from there, and the bands fetched through the scratch part and converted whole.
    bool scratch = false;
    DamageTracker::Bands bands{};  // what is fetched (whole: the overlap)
    int count = 0;
    FetchStep step = FetchStep::Forget;
    bool raw = false;           // the caller reads the picture raw from the segment
    bool askReduction = false;  // the preview's reduction is asked with it
    // Once the reduction is on its way, only `region` is fetched, for the caller to read raw;
    // the rest of the window waits until someone looks at it.
    bool narrowWhenReduced = false;
    // Nobody sees the rows (the previews are not on the screen): only `region` is fetched, for
    // the caller to read raw, without a reduction.
    bool narrowUnseen = false;
    Band region;
};

FetchPlan planFetch(const FetchFacts& facts);

// Some row of a picture `height` rows high is shown at once: marked in `wanted`, or shown reduced.
bool rowsShown(const WantedPixels& wanted, int height);

}  // namespace capture::x11
