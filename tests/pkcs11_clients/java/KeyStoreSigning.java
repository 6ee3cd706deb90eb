// The Java platform's PKCS#11 provider (SunPKCS11) on the module, as document-signing tools built on
// Java use it: the key store is opened with the PIN from a callback, and every key signs a message in
// SHA256withRSA and in SHA256withRSASSA-PSS (SHA-256, MGF1 with SHA-256, 32-byte salt); each signature
// is checked with the key's certificate by the platform's own RSA provider.
//
// Arguments: the provider's configuration file and the message. The PIN comes on standard input.
// Prints tab-separated lines:
//   alias        <alias>
//   certificate  <alias>  <DER in hexadecimal>
//   signature    <alias>  <algorithm>  <signature in hexadecimal>  <true|false: it verified>
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.security.KeyStore;
import java.security.PrivateKey;
import java.security.Provider;
import java.security.Security;
import java.security.Signature;
import java.security.cert.X509Certificate;
import java.security.spec.MGF1ParameterSpec;
import java.security.spec.PSSParameterSpec;
import java.util.Arrays;
import java.util.Collections;
import java.util.HexFormat;
import java.util.List;
import javax.security.auth.callback.Callback;
import javax.security.auth.callback.CallbackHandler;
import javax.security.auth.callback.PasswordCallback;
import javax.security.auth.callback.UnsupportedCallbackException;

public final class KeyStoreSigning {
    private static final PSSParameterSpec PSS =
            new PSSParameterSpec("SHA-256", "MGF1", MGF1ParameterSpec.SHA256, 32, PSSParameterSpec.TRAILER_FIELD_BC);

    private KeyStoreSigning() {}

    public static void main(String[] args) throws Exception {
        if (args.length != 2) {
            System.err.println("usage: KeyStoreSigning CONFIG MESSAGE  (the PIN on standard input)");
            System.exit(2);
        }
        final char[] pin = readPIN();
        final Provider provider = Security.getProvider("SunPKCS11").configure(args[0]);
        final CallbackHandler pinEntry = callbacks -> {
            for (Callback callback : callbacks) {
                if (!(callback instanceof PasswordCallback)) throw new UnsupportedCallbackException(callback);
                ((PasswordCallback) callback).setPassword(pin);
            }
        };
        final KeyStore keyStore =
                KeyStore.Builder.newInstance("PKCS11", provider, new KeyStore.CallbackHandlerProtection(pinEntry))
                        .getKeyStore();
        Arrays.fill(pin, '\0');

        final byte[] message = args[1].getBytes(StandardCharsets.UTF_8);
        final HexFormat hex = HexFormat.of();
        for (String alias : Collections.list(keyStore.aliases())) {
            System.out.println("alias\t" + alias);
            if (!keyStore.isKeyEntry(alias)) continue;
            final PrivateKey key = (PrivateKey) keyStore.getKey(alias, null);
            final X509Certificate certificate = (X509Certificate) keyStore.getCertificate(alias);
            System.out.println("certificate\t" + alias + "\t" + hex.formatHex(certificate.getEncoded()));
            for (String algorithm : List.of("SHA256withRSA", "SHA256withRSASSA-PSS")) {
                final Signature signer = Signature.getInstance(algorithm, provider);
                final Signature verifier =
                        Signature.getInstance(algorithm.equals("SHA256withRSA") ? algorithm : "RSASSA-PSS");
                if (!algorithm.equals("SHA256withRSA")) {
                    signer.setParameter(PSS);
                    verifier.setParameter(PSS);
                }
                signer.initSign(key);
                signer.update(message);
                final byte[] signature = signer.sign();
                // The key of the certificate: Java refuses a certificate whose key usage lacks
                // digitalSignature, as the qualified signing certificate's does (non-repudiation only).
                verifier.initVerify(certificate.getPublicKey());
                verifier.update(message);
                final boolean verified = verifier.verify(signature);
                System.out.println("signature\t" + alias + "\t" + algorithm + "\t" + hex.formatHex(signature) + "\t"
                        + verified);
            }
        }
    }

    private static char[] readPIN() throws Exception {
        final String line =
                new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8)).readLine();
        if (line == null) throw new IllegalArgumentException("no PIN on standard input");
        return line.toCharArray();
    }
}
