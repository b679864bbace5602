"""What every setup shows and leaves, as setups/promises.json holds it, with its placeholders filled in."""
import json
from pathlib import Path, PureWindowsPath

PROMISES = json.loads((Path(__file__).resolve().parents[2] / "setups" / "promises.json").read_text(encoding="utf-8"))
BOX_FIELDS = ("caption", "buttons", "icon", "text")


def filled(template, **values):
    """A text of the promises with its placeholders ({name}, {path}, ...) replaced by `values`."""
    return template.format(**{key: str(value) for key, value in values.items()})


def box(which, /, **values):
    """One of the setups' boxes ("installQuestion", ...): its caption, buttons, icon and text."""
    return {field: filled(PROMISES["boxes"][which][field], **values) for field in BOX_FIELDS}


def described_box(which, /, **values):
    """A box as the engine's readers describe the box they read: caption | buttons | icon | text."""
    return " | ".join(box(which, **values)[field] for field in BOX_FIELDS)


def folder(which, /, **values):
    """One of the app's places: "maker", "app", "icon" or "uninstaller"."""
    return PureWindowsPath(filled(PROMISES["folders"][which], **values))


def registration_values(**values):
    """The six values of the app's registration key."""
    return {name: filled(value, **values) for name, value in PROMISES["registration"]["values"].items()}


def shortcut_field(field, /, **values):
    """A field of the app's shortcuts: "arguments" (the browser's one argument), "description", "file"."""
    return filled(PROMISES["shortcut"][field], **values)
