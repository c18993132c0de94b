// Records a hotkey from a key press. A click starts recording; the next key pressed with a
// modifier is checked and, when acceptable, becomes the value. Escape (and a second click,
// or leaving the button) stops recording without change.

import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { capture_hotkey } from "../logic/hotkey_capture";
import { format_hotkey } from "../logic/format_hotkey";

export interface HotkeyFieldProps {
  value: string | null;
  /** A recorded hotkey, or null when the value is cleared. */
  onChange(value: string | null): void;
  onError(message: string): void;
  /** Null when the hotkey is acceptable, else the reason why not. */
  validate(hotkey: string): Promise<string | null>;
  placeholder: string;
}

export function HotkeyField({
  value,
  onChange,
  onError,
  validate,
  placeholder,
}: HotkeyFieldProps) {
  const [recording, setRecording] = useState(false);
  const [checking, setChecking] = useState(false);
  // Handlers may run again before the next drawing; they read these.
  const checkingNow = useRef(false);
  const mounted = useRef(false);
  const button = useRef<HTMLButtonElement>(null);
  // Whether AltGr is held. Some engines report it only as a key of its own ("AltGraph"), not
  // as a modifier of the keys pressed with it.
  const altGraphHeld = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const accept = async (hotkey: string) => {
    checkingNow.current = true;
    setChecking(true);
    let problem: string | null;
    try {
      problem = await validate(hotkey);
    } catch (reason) {
      problem = String(reason);
    }
    // The editor closed meanwhile: the answer is of no use any more.
    if (!mounted.current) return;
    checkingNow.current = false;
    setChecking(false);
    setRecording(false);
    if (problem !== null) {
      onError(problem);
    } else {
      onChange(hotkey);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key === "AltGraph") altGraphHeld.current = true;
    if (!recording || checkingNow.current) return;
    event.preventDefault();
    if (event.key === "Escape") {
      setRecording(false);
      return;
    }
    const result = capture_hotkey({
      code: event.code,
      key: event.key,
      ctrlKey: event.ctrlKey,
      altKey: event.altKey,
      shiftKey: event.shiftKey,
      metaKey: event.metaKey,
      altGraph: event.getModifierState("AltGraph") || altGraphHeld.current,
    });
    if (result.kind === "failure") {
      onError(result.reason);
    } else if (result.kind === "success") {
      void accept(result.hotkey);
    }
  };

  const onClick = () => {
    if (!recording) button.current?.focus();
    setRecording(!recording);
  };

  const label = checking
    ? "確認中…"
    : recording
      ? "キーを押してください…"
      : format_hotkey(value) || placeholder;

  return (
    <span className="hotkey-field">
      <button
        ref={button}
        type="button"
        className={recording ? "hotkey-capture is-recording" : "hotkey-capture"}
        disabled={checking}
        onClick={onClick}
        onBlur={() => {
          altGraphHeld.current = false;
          if (!checkingNow.current) setRecording(false);
        }}
        onKeyDown={onKeyDown}
        onKeyUp={(event) => {
          if (event.key === "AltGraph") altGraphHeld.current = false;
        }}
      >
        {label}
      </button>
      {value && !recording && !checking && (
        <button
          type="button"
          className="hotkey-clear"
          aria-label="ホットキーを解除"
          title="ホットキーを解除"
          onClick={(event) => {
            // The button is gone once the value is cleared; without this the click would go
            // on to the surrounding label, which hands it to the capture button.
            event.preventDefault();
            onChange(null);
          }}
        >
          ×
        </button>
      )}
    </span>
  );
}
