// The functions the module does not offer: each answers CKR_FUNCTION_NOT_SUPPORTED. Among them are all
// that make objects (C_CreateObject, key generation, unwrapping, derivation) or set up the token and
// its PINs: the card holds what it was issued with.
#include <p11-kit/pkcs11.h>

extern "C" {

// Like the rest here, this looks at none of its arguments, takes no lock and needs no
// C_Initialize, so a bad handle gets the same answer as a good one. To notice a card coming or
// going, a program has to ask C_GetSlotList or C_GetSlotInfo again.
CK_RV C_WaitForSlotEvent(CK_FLAGS, CK_SLOT_ID*, void*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_InitToken(CK_SLOT_ID, unsigned char*, unsigned long, unsigned char*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
// C_GetTokenInfo reports CKF_USER_PIN_INITIALIZED, so programs have no reason to set a first PIN
// through this call.
CK_RV C_InitPIN(CK_SESSION_HANDLE, unsigned char*, unsigned long) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_SetPIN(CK_SESSION_HANDLE, unsigned char*, unsigned long, unsigned char*, unsigned long) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
// A signature or digest in progress cannot be saved or moved; it has to be finished in the session
// that began it.
CK_RV C_GetOperationState(CK_SESSION_HANDLE, unsigned char*, unsigned long*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_SetOperationState(CK_SESSION_HANDLE, unsigned char*, unsigned long, CK_OBJECT_HANDLE,
                          CK_OBJECT_HANDLE) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
// Refused outright, whereas changing, copying or destroying an existing object goes through the
// core in Module.cpp, which looks at the session and the object before it refuses.
CK_RV C_CreateObject(CK_SESSION_HANDLE, CK_ATTRIBUTE*, unsigned long, CK_OBJECT_HANDLE*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
// The size argument is not written, so a caller must check the return value before reading it.
CK_RV C_GetObjectSize(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, unsigned long*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
// The role table in Mechanisms.cpp knows signing, deciphering and digesting only. No mechanism
// there encrypts, so the whole encryption family is refused, beginning with its Init call.
CK_RV C_EncryptInit(CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_Encrypt(CK_SESSION_HANDLE, unsigned char*, unsigned long, unsigned char*, unsigned long*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_EncryptUpdate(CK_SESSION_HANDLE, unsigned char*, unsigned long, unsigned char*, unsigned long*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_EncryptFinal(CK_SESSION_HANDLE, unsigned char*, unsigned long*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
// Deciphering works in one piece through C_Decrypt, since its mechanisms take a single RSA block.
// An operation begun with C_DecryptInit is not touched by this call or the next.
CK_RV C_DecryptUpdate(CK_SESSION_HANDLE, unsigned char*, unsigned long, unsigned char*, unsigned long*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_DecryptFinal(CK_SESSION_HANDLE, unsigned char*, unsigned long*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
// Digests cover only the bytes a caller passes to C_Digest or C_DigestUpdate, never the value of a
// key object.
CK_RV C_DigestKey(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_SignRecover(CK_SESSION_HANDLE, unsigned char*, unsigned long, unsigned char*, unsigned long*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
// Checking a signature needs only the public key, so a program can do it without the card. The
// role table has no flag for it either.
CK_RV C_VerifyInit(CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_Verify(CK_SESSION_HANDLE, unsigned char*, unsigned long, unsigned char*, unsigned long) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_VerifyUpdate(CK_SESSION_HANDLE, unsigned char*, unsigned long) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_VerifyFinal(CK_SESSION_HANDLE, unsigned char*, unsigned long) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_VerifyRecover(CK_SESSION_HANDLE, unsigned char*, unsigned long, unsigned char*, unsigned long*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
// The four combined calls would feed two operations at once. C_DigestUpdate and C_SignUpdate
// remain available one at a time; the encrypting and verifying halves do not exist here.
CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE, unsigned char*, unsigned long, unsigned char*,
                            unsigned long*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE, unsigned char*, unsigned long, unsigned char*,
                            unsigned long*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE, unsigned char*, unsigned long, unsigned char*, unsigned long*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE, unsigned char*, unsigned long, unsigned char*,
                            unsigned long*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_GenerateKey(CK_SESSION_HANDLE, CK_MECHANISM*, CK_ATTRIBUTE*, unsigned long, CK_OBJECT_HANDLE*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE, CK_MECHANISM*, CK_ATTRIBUTE*, unsigned long, CK_ATTRIBUTE*,
                        unsigned long, CK_OBJECT_HANDLE*, CK_OBJECT_HANDLE*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
// Without wrapping and unwrapping, no key passes through the module in either direction; C_Decrypt
// can still recover a message that happens to be a key, as plain bytes.
CK_RV C_WrapKey(CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, unsigned char*,
                unsigned long*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_UnwrapKey(CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE, unsigned char*, unsigned long,
                  CK_ATTRIBUTE*, unsigned long, CK_OBJECT_HANDLE*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_DeriveKey(CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE, CK_ATTRIBUTE*, unsigned long,
                  CK_OBJECT_HANDLE*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
// The entry points finish their work before they return, so there is no background call whose
// status could be asked for or, below, that could be cancelled.
CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_CancelFunction(CK_SESSION_HANDLE) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

}  // extern "C"
