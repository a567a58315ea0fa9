// CProgressCtrl: a progress bar (GtkProgressBar) over a range, 0 to 100 by
// default.
#pragma once

#include "platform/Wnd.h"

class CProgressCtrl : public CWnd {
public:
    void SetRange(short lower, short upper) { SetRange32(lower, upper); }
    void SetRange32(int lower, int upper);
    void GetRange(int& lower, int& upper) const;
    // Returns the previous position; positions outside the range are clamped.
    int SetPos(int pos);
    int GetPos() const;
    int SetStep(int step);
    int StepIt();
};
