// A library that looks like a PKCS#11 module (it has C_GetFunctionList) but hands out no functions, so
// NSS cannot add it: a registration that fails after the checks before it passed.
extern "C" __attribute__((visibility("default"))) unsigned long C_GetFunctionList(void** list);

extern "C" unsigned long C_GetFunctionList(void** list) {
    if (list) *list = nullptr;
    return 0x05;  // CKR_GENERAL_ERROR
}
