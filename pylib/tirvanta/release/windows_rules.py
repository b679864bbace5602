"""What Windows accepts of a signed setup, as the inspector (build/inspect-setup --json) describes it: the
signature of the built image, digests no weaker than SHA-256, a certificate for code signing that was valid
when it signed, with a key and extensions Windows takes, a sound time stamp of this signature, nothing beside
the signature, and one certificate for a whole release. Each rule gives its refusal as the words of a line."""

# Windows takes these digests for a signature; MD5 and SHA-1 protect nothing any more.
STRONG_DIGESTS = ("SHA-256", "SHA-384", "SHA-512")
# The smallest keys that code-signing authorities issue certificates for (Windows itself blocks RSA under 1024
# bits); Authenticode knows no other kinds.
SMALLEST_KEY_BITS = {"RSA": 2048, "EC": 256}

# The extended key usage of code signing (1.3.6.1.5.5.7.3.3), as openssl names it.
CODE_SIGNING_USAGE = "Code Signing"

# What must hold of a signature as the inspector describes it, each with what the refusal says when it does
# not, in the order they are asked.
SIGNATURE_FACTS = (
    ("tableEndsFile", "{name} holds data after its certificate table, which no signature covers"),
    ("tableHoldsOnlySignature",
     "the certificate table of {name} holds data beyond its signature, which no signature covers"),
    ("matchesImage", "the signature of {name} does not match its image"),
    ("verifies", "the signature of {name} does not verify with its certificate"),
    ("forCodeSigning", "{certificate} is not for code signing"),
)
TIME_STAMP_FACTS = (
    ("timeStampVerifies", "the time stamp of {name} does not verify with its authority's certificate"),
    ("timeStampForTimeStamping", "the time stamp of {name} comes from a certificate that is not for time stamps"),
    ("timeStampCoversSignature", "the time stamp of {name} is not one of its signature"),
)


def for_code_signing(usages):
    """Whether a certificate whose extended key usages are `usages` (None where it has no such extension) may
    sign code: Windows takes one without the extension for any use, and one with it only where it names code
    signing (the inspector's forCodeSigning, which asks OpenSSL the same)."""
    return usages is None or CODE_SIGNING_USAGE in usages


def certificate_refusal(certificate, signature):
    """Why the key or the extensions of the certificate that made `signature` are not to be released, the
    certificate named by `certificate`; None when they are."""
    algorithm, bits = signature["keyAlgorithm"], signature["keyBits"]
    smallest = SMALLEST_KEY_BITS.get(algorithm)
    if smallest is None:
        return f"{certificate} has a {algorithm} key, which Authenticode does not take"
    if bits < smallest:
        return f"{certificate} has a {bits}-bit {algorithm} key, smaller than the {smallest} bits code signing asks for"
    if signature["unknownCriticalExtensions"]:
        return (f"{certificate} has a critical extension unknown to the check "
                f"({', '.join(signature['unknownCriticalExtensions'])}), which Windows refuses it for")
    return None


def signature_refusal(name, described, built, time_stamp_asked, certificate=None):
    """Why the signed setup `name`, as the inspector describes it, may not be released in place of the
    built one; None when it may. A fault of the certificate names it as `certificate` says: the setting that
    gives it, where every setup is signed with it, else the certificate that signed this setup."""
    certificate = certificate or f"the certificate that signed {name}"
    if described["authenticodeSha256"] != built["authenticodeSha256"]:
        return f"the signed {name} is not the built setup: its image differs beyond the signature"
    signature = described["signature"]
    if signature is None:
        return f"{name} came back unsigned"
    for algorithm in signature["digestAlgorithm"], signature["signerDigestAlgorithm"]:
        if algorithm not in STRONG_DIGESTS:
            return f"the signature of {name} uses {algorithm}, weaker than SHA-256"
    stamped = signature["timeStamp"] is not None
    if stamped:
        for algorithm in signature["timeStampDigestAlgorithm"], signature["timeStampSignerDigestAlgorithm"]:
            if algorithm not in STRONG_DIGESTS:
                return f"the time stamp of {name} uses {algorithm}, weaker than SHA-256"
    if signature["nestedSigners"]:
        # Windows shows and checks a nested signature too; a release has one signer, who signs once.
        return (f"{name} carries a nested signature by {'; '.join(signature['nestedSigners'])} beside its own: "
                "sign once")
    refusal = certificate_refusal(certificate, signature)
    if refusal:
        return refusal
    if time_stamp_asked and not stamped:
        return f"the signature of {name} carries no time stamp, though TIRVANTA_TIMESTAMP_URL asks for one"
    # A time stamp is checked whenever there is one, asked for or not.
    for fact, refusal in SIGNATURE_FACTS + (TIME_STAMP_FACTS if stamped else ()):
        if not signature[fact]:
            return refusal.format(name=name, certificate=certificate)
    if not signature["validAtSigning"]:
        validity = f"valid {signature['validFrom']} to {signature['validTo']}"
        if not stamped:
            return f"{certificate} is not valid now ({validity}), and no time stamp dates it"
        return f"{certificate} was not valid at its time stamp {signature['timeStamp']} ({validity})"
    return None


def release_refusal(described, built, time_stamp_asked, certificate=None):
    """Why the signed setups may not be released together; None when they may. `described` and `built` are
    the inspector's descriptions of the signed and the built setups, in the same order; `certificate` names
    the certificate of the settings that signed them all, if any."""
    for entry, built_entry in zip(described, built):
        refusal = signature_refusal(entry["file"], entry, built_entry, time_stamp_asked, certificate)
        if refusal:
            return refusal
    if len({entry["signature"]["certificateSha256"] for entry in described}) > 1:
        return "the setups are signed with different certificates; a release has one signer"
    return None
