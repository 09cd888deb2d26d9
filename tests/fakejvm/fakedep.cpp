// A DLL that the dependent fake jvm.dll imports; it lies only in jre\bin, as vcruntime140.dll does.
extern "C" __declspec(dllexport) int fakedep_answer() { return 42; }
