"""What Windows accepts of a signed setup, as the inspector (build/inspect-setup --json) describes it: the
signature of the built image, digests no weaker than SHA-256, a certificate for code signing that was valid
when it signed, with a key and extensions Windows takes, a sound time stamp of this signature, nothing beside
the signature, and one certificate for a whole release. Each rule gives its refusal as the words of a line."""

# Windows takes these digests for a signature; MD5 and SHA-1 protect nothing any more.
STRONG_DIGESTS = ("SHA-256", "SHA-384", "SHA-512")
# The smallest keys that code-signing authorities issue certificates for (Windows itself blocks RSA under 1024
# bits); Authenticode knows no other kinds.
SMALLEST_KEY_BITS = {"RSA": 2048, "EC": 256}

# What must hold of a signature as the inspector describes it, each with what the refusal says when it does
# not, in the order they are asked.
SIGNATURE_FACTS = (
    ("tableEndsFile", "{name} holds data after its certificate table, which no signature covers"),
    ("tableHoldsOnlySignature",
     "the certificate table of {name} holds data beyond its signature, which no signature covers"),
    ("matchesImage", "the signature of {name} does not match its image"),
    ("verifies", "the signature of {name} does not verify with its certificate"),
    ("forCodeSigning", "the certificate that signed {name} is not for code signing"),
)
TIME_STAMP_FACTS = (
    ("timeStampVerifies", "the time stamp of {name} does not verify with its authority's certificate"),
    ("timeStampForTimeStamping", "the time stamp of {name} comes from a certificate that is not for time stamps"),
    ("timeStampCoversSignature", "the time stamp of {name} is not one of its signature"),
)


def certificate_refusal(name, signature):
    """Why the key or the extensions of the certificate that signed `name` are not to be released; None when
    they are."""
    algorithm, bits = signature["keyAlgorithm"], signature["keyBits"]
    smallest = SMALLEST_KEY_BITS.get(algorithm)
    if smallest is None:
        return f"the certificate that signed {name} has a {algorithm} key, which Authenticode does not take"
    if bits < smallest:
        return (f"the certificate that signed {name} has a {bits}-bit {algorithm} key, smaller than the {smallest} "
                "bits code signing asks for")
    if signature["unknownCriticalExtensions"]:
        return (f"the certificate that signed {name} has a critical extension unknown to the check "
                f"({', '.join(signature['unknownCriticalExtensions'])}), which Windows refuses it for")
    return None


def signature_refusal(name, described, built, time_stamp_asked):
    """Why the signed setup `name`, as the inspector describes it, may not be released in place of the
    built one; None when it may."""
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
    refusal = certificate_refusal(name, signature)
    if refusal:
        return refusal
    if time_stamp_asked and not stamped:
        return f"the signature of {name} carries no time stamp, though TIRVANTA_TIMESTAMP_URL asks for one"
    # A time stamp is checked whenever there is one, asked for or not.
    for fact, refusal in SIGNATURE_FACTS + (TIME_STAMP_FACTS if stamped else ()):
        if not signature[fact]:
            return refusal.format(name=name)
    if not signature["validAtSigning"]:
        validity = f"valid {signature['validFrom']} to {signature['validTo']}"
        if not stamped:
            return f"the certificate that signed {name} is not valid now ({validity}), and no time stamp dates it"
        return (f"the certificate that signed {name} was not valid at its time stamp {signature['timeStamp']} "
                f"({validity})")
    return None


def release_refusal(described, built, time_stamp_asked):
    """Why the signed setups may not be released together; None when they may. `described` and `built` are
    the inspector's descriptions of the signed and the built setups, in the same order."""
    for entry, built_entry in zip(described, built):
        refusal = signature_refusal(entry["file"], entry, built_entry, time_stamp_asked)
        if refusal:
            return refusal
    if len({entry["signature"]["certificateSha256"] for entry in described}) > 1:
        return "the setups are signed with different certificates; a release has one signer"
    return None
