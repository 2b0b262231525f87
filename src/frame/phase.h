// Where a running command stands. A command tells its view each step; what a
// front end makes of it (which of its controls it offers) is its own business.
#pragma once

namespace redisc {

enum class Phase {
    Started,    // the input is taken: no other command may start
    Asking,     // the input is read; the command waits for the user's choice of output
    Writing,    // the choices are made: the output is being written
    Completed,
    Present,    // completed, finding what the command adds in place already (a postgap)
    Failed,
    Refused,    // failed before it took the input: nothing of it to give back
    Cancelled,  // a dialog answered Cancel, or the user asked to stop
};

// The phase's name in the recorded transcripts: "Started".
const char* phase_name(Phase phase);

}  // namespace redisc
