/*
 * Computes guidance and control states from its arguments alone, touching no widget. Optional
 * fields left unset tell the window to keep a control as it is, so a case lists only what it
 * changes.
 */
#include "main_form/Guidance.h"

namespace main_form {

Guidance guidanceFor(const Readiness& readiness, base::Mode mode)
{
    Guidance g;
    // Later checks overwrite earlier ones, so these must stay separate ifs in this order. With the
    // port closed and nothing captured, the text ends as "please capture a Task".
    if (!readiness.portOpen)
        g.text = "please open Comport";
    if (!readiness.stretched)
        g.text = "please stretch Image";
    if (!readiness.captured)
        g.text = "please capture a Task";
    if (!readiness.portOpen || !readiness.stretched || !readiness.captured) {
        g.connectEnabled = false;
        return g;
    }
    switch (mode) {
    case base::Mode::Offline:
        g.connectEnabled = true;
        g.text = "please switch to Connenction-Mode";
        break;
    case base::Mode::Connection:
        g.text = "please search STM-Device";
        break;
    case base::Mode::Setting:
        g.text = "please send settings";
        break;
    case base::Mode::Capture:
        g.showWarning = true;
        g.text = "send single Picture or start automatic-mode";
        break;
    }
    return g;
}

ModeControls controlsOnEntry(base::Mode mode)
{
    ModeControls c;
    switch (mode) {
    case base::Mode::Offline:
        c.search = c.sendSetting = c.sendOne = c.sendCyclic = false;
        c.simulation = c.settings = true;
        break;
    case base::Mode::Connection:
        c.connect = false;
        c.search = true;
        c.simulation = c.settings = false;
        break;
    // Connect, simulation and settings stay unset here, so they keep the state the previous mode
    // gave them.
    case base::Mode::Setting:
        c.sendSetting = true;
        c.search = false;
        break;
    case base::Mode::Capture:
        c.sendSetting = false;
        c.sendOne = c.sendCyclic = true;
        break;
    }
    return c;
}

}  // namespace main_form
