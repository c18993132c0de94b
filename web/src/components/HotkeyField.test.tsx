import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { deferred } from "../test/fake_bridge";
import { HotkeyField, type HotkeyFieldProps } from "./HotkeyField";

function field(props: Partial<HotkeyFieldProps> = {}) {
  const all = {
    value: null,
    onChange: vi.fn(),
    onError: vi.fn(),
    validate: vi.fn(() => Promise.resolve(null)),
    placeholder: "クリックしてキーを押して登録",
    ...props,
  };
  const view = render(<HotkeyField {...all} />);
  const capture = () =>
    view.container.querySelector<HTMLButtonElement>(".hotkey-capture")!;
  const clear = () =>
    view.container.querySelector<HTMLButtonElement>(".hotkey-clear");
  return { ...all, view, capture, clear };
}

const key = (
  code: string,
  key: string,
  mods: Partial<KeyboardEventInit> = {},
) => ({
  code,
  key,
  ...mods,
});

describe("HotkeyField", () => {
  it("shows the placeholder, or the value's display form with a clear button", () => {
    const empty = field();
    expect(empty.capture().textContent).toBe("クリックしてキーを押して登録");
    expect(empty.clear()).toBeNull();
    cleanup();

    const set = field({ value: "Control+Shift+KeyA" });
    expect(set.capture().textContent).toBe("Ctrl + Shift + A");
    expect(set.clear()!.getAttribute("aria-label")).toBe("ホットキーを解除");
    expect(set.clear()!.getAttribute("title")).toBe("ホットキーを解除");
    fireEvent.click(set.clear()!);
    expect(set.onChange).toHaveBeenCalledExactlyOnceWith(null);
  });

  it("treats an empty value as none", () => {
    const f = field({ value: "" });
    expect(f.capture().textContent).toBe("クリックしてキーを押して登録");
    expect(f.clear()).toBeNull();
  });

  it("records Ctrl+Shift+A after a check", async () => {
    const check = deferred<string | null>();
    const f = field({ validate: vi.fn(() => check.promise) });
    fireEvent.click(f.capture());
    expect(f.capture().className).toBe("hotkey-capture is-recording");
    expect(f.capture().textContent).toBe("キーを押してください…");

    fireEvent.keyDown(
      f.capture(),
      key("ShiftLeft", "Shift", { shiftKey: true }),
    );
    expect(f.validate).not.toHaveBeenCalled();
    const event = key("KeyA", "A", { ctrlKey: true, shiftKey: true });
    const notCancelled = fireEvent.keyDown(f.capture(), event);
    expect(notCancelled).toBe(false);
    expect(f.validate).toHaveBeenCalledExactlyOnceWith("Control+Shift+KeyA");
    expect(f.capture().disabled).toBe(true);
    expect(f.capture().textContent).toBe("確認中…");
    expect(f.clear()).toBeNull();

    // Keys while checking are not taken.
    fireEvent.keyDown(f.capture(), key("KeyB", "b", { ctrlKey: true }));
    expect(f.validate).toHaveBeenCalledTimes(1);

    await act(async () => check.resolve(null));
    expect(f.onChange).toHaveBeenCalledExactlyOnceWith("Control+Shift+KeyA");
    expect(f.onError).not.toHaveBeenCalled();
    expect(f.capture().disabled).toBe(false);
    expect(f.capture().className).toBe("hotkey-capture");
  });

  it("passes a refusal on and keeps the value", async () => {
    const f = field({
      value: "Alt+F5",
      validate: vi.fn(() =>
        Promise.resolve("「タブ1」の「a」で既に使っています"),
      ),
    });
    fireEvent.click(f.capture());
    await act(async () => {
      fireEvent.keyDown(f.capture(), key("KeyQ", "q", { ctrlKey: true }));
    });
    expect(f.onError).toHaveBeenCalledExactlyOnceWith(
      "「タブ1」の「a」で既に使っています",
    );
    expect(f.onChange).not.toHaveBeenCalled();
    expect(f.capture().textContent).toBe("Alt + F5");
    expect(f.capture().className).toBe("hotkey-capture");
  });

  it("takes AltGr as Control and Alt, ignoring the right Alt key itself", async () => {
    const f = field();
    fireEvent.click(f.capture());
    fireEvent.keyDown(
      f.capture(),
      key("ControlLeft", "Control", { ctrlKey: true }),
    );
    fireEvent.keyDown(
      f.capture(),
      key("AltRight", "AltGraph", { ctrlKey: true, altKey: true }),
    );
    expect(f.validate).not.toHaveBeenCalled();
    expect(f.onError).not.toHaveBeenCalled();
    await act(async () => {
      fireEvent.keyDown(
        f.capture(),
        key("KeyE", "€", { ctrlKey: true, altKey: true }),
      );
    });
    expect(f.onChange).toHaveBeenCalledExactlyOnceWith("Control+Alt+KeyE");
  });

  it.each([
    ["as a modifier", true],
    ["only as a key of its own", false],
  ])(
    "takes AltGr reported %s (as X11 does) as Control and Alt",
    async (_, asModifier) => {
      const f = field();
      fireEvent.click(f.capture());
      const altGraph = { modifierAltGraph: asModifier } as never;
      fireEvent.keyDown(f.capture(), key("AltRight", "AltGraph", altGraph));
      expect(f.onError).not.toHaveBeenCalled();
      await act(async () => {
        fireEvent.keyDown(f.capture(), key("KeyQ", "@", altGraph));
      });
      expect(f.onError).not.toHaveBeenCalled();
      expect(f.onChange).toHaveBeenCalledExactlyOnceWith("Control+Alt+KeyQ");
    },
  );

  it("ignores AltGr on a key without a code name and takes the key pressed with it", async () => {
    const f = field();
    fireEvent.click(f.capture());
    const altGraph = { modifierAltGraph: true } as never;
    fireEvent.keyDown(f.capture(), key("", "AltGraph", altGraph));
    expect(f.onError).not.toHaveBeenCalled();
    expect(f.validate).not.toHaveBeenCalled();
    expect(f.capture().className).toBe("hotkey-capture is-recording");
    await act(async () => {
      fireEvent.keyDown(f.capture(), key("KeyQ", "@", altGraph));
    });
    expect(f.onError).not.toHaveBeenCalled();
    expect(f.onChange).toHaveBeenCalledExactlyOnceWith("Control+Alt+KeyQ");
  });

  it("forgets AltGr once it is let go", () => {
    const f = field();
    fireEvent.click(f.capture());
    fireEvent.keyDown(f.capture(), key("AltRight", "AltGraph"));
    fireEvent.keyUp(f.capture(), key("AltRight", "AltGraph"));
    fireEvent.keyDown(f.capture(), key("KeyQ", "q"));
    expect(f.onError).toHaveBeenCalledExactlyOnceWith(
      "Ctrl・Alt・Shift・Win のいずれかと組み合わせてください",
    );
    expect(f.validate).not.toHaveBeenCalled();
  });

  it("asks for a modifier and goes on recording", () => {
    const f = field();
    fireEvent.click(f.capture());
    fireEvent.keyDown(f.capture(), key("KeyA", "a"));
    expect(f.onError).toHaveBeenCalledExactlyOnceWith(
      "Ctrl・Alt・Shift・Win のいずれかと組み合わせてください",
    );
    expect(f.validate).not.toHaveBeenCalled();
    expect(f.capture().className).toBe("hotkey-capture is-recording");
  });

  it.each([
    ["alone", {}],
    ["with Ctrl held", { ctrlKey: true }],
  ])("stops recording on Escape %s, keeping the value", (_, mods) => {
    const f = field({ value: "Alt+F5" });
    fireEvent.click(f.capture());
    const notCancelled = fireEvent.keyDown(
      f.capture(),
      key("Escape", "Escape", mods),
    );
    expect(notCancelled).toBe(false);
    expect(f.capture().className).toBe("hotkey-capture");
    expect(f.capture().textContent).toBe("Alt + F5");
    expect(f.validate).not.toHaveBeenCalled();
    expect(f.onChange).not.toHaveBeenCalled();
    expect(f.onError).not.toHaveBeenCalled();
  });

  it("stops recording on a second click and on losing the focus", () => {
    const f = field();
    fireEvent.click(f.capture());
    fireEvent.click(f.capture());
    expect(f.capture().className).toBe("hotkey-capture");
    fireEvent.click(f.capture());
    fireEvent.blur(f.capture());
    expect(f.capture().className).toBe("hotkey-capture");
  });

  it("leaves keys alone while idle", () => {
    const f = field();
    const notCancelled = fireEvent.keyDown(
      f.capture(),
      key("KeyA", "a", { ctrlKey: true }),
    );
    expect(notCancelled).toBe(true);
    expect(f.validate).not.toHaveBeenCalled();
    expect(f.onError).not.toHaveBeenCalled();
  });

  it("keeps checking when the focus leaves meanwhile", async () => {
    const check = deferred<string | null>();
    const f = field({ validate: vi.fn(() => check.promise) });
    fireEvent.click(f.capture());
    fireEvent.keyDown(f.capture(), key("KeyA", "a", { altKey: true }));
    fireEvent.blur(f.capture());
    expect(f.capture().textContent).toBe("確認中…");
    await act(async () => check.resolve(null));
    expect(f.onChange).toHaveBeenCalledExactlyOnceWith("Alt+KeyA");
  });

  it("drops an answer that comes after the field has gone", async () => {
    const check = deferred<string | null>();
    const f = field({ validate: vi.fn(() => check.promise) });
    fireEvent.click(f.capture());
    fireEvent.keyDown(f.capture(), key("KeyA", "a", { altKey: true }));
    f.view.unmount();
    await act(async () => check.resolve("このキーは他のアプリが使用中です"));
    expect(f.onChange).not.toHaveBeenCalled();
    expect(f.onError).not.toHaveBeenCalled();
  });
});
