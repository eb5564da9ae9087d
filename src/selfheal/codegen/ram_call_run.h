// A work-RAM block's link call (MOV LR, PC then BX Rm) between two runs,
// made inside them: the run before it stays on into the call, and the one
// after starts again in the call's return (gen_call_run), so neither is
// left and opened again around it by calls of their own.
#ifndef TOVA_SELFHEAL_CODEGEN_RAM_CALL_RUN_H
#define TOVA_SELFHEAL_CODEGEN_RAM_CALL_RUN_H

#include <string>

namespace oxbow {

// check and call: the BX frame's byte check and text, entered with the run
// before it on or off; ret: the text of the return word's frame, its run's
// first member. Every way out of the BX frame but the call's return to ret
// leaves the run; ret starts its run only where the call did not. False,
// all three as they were, where one is not in the form this expects.
bool keep_run_across_call(std::string& check, std::string& call, std::string& ret);

}  // namespace oxbow

#endif
