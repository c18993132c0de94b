import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TERMS_CONSENT_KEY } from "./local_storage";
import { read_terms_accepted, use_status_state } from "./status_state";

afterEach(() => {
  localStorage.clear();
});

describe("read_terms_accepted", () => {
  it.each([
    [null, false],
    ["2026-11-01", true],
    ["2025-01-01", false],
    ["2026-11-01 ", false],
    ["2026-11-02", false],
    ["true", false],
  ])("stored %j counts as agreed: %s", (stored, agreed) => {
    if (stored !== null) localStorage.setItem(TERMS_CONSENT_KEY, stored);
    expect(read_terms_accepted()).toBe(agreed);
  });

  it("counts an unreadable storage as not agreed", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(read_terms_accepted()).toBe(false);
  });
});

describe("use_status_state", () => {
  it("starts with no update and stores the agreement", () => {
    const { result } = renderHook(() => use_status_state());
    expect(result.current).toMatchObject({
      termsAccepted: false,
      busy: false,
      message: null,
      update: null,
      updatePromptOpen: false,
    });
    act(() => result.current.acceptTerms());
    expect(result.current.termsAccepted).toBe(true);
    expect(localStorage.getItem(TERMS_CONSENT_KEY)).toBe("2026-11-01");
  });

  it("agrees for this run when the storage refuses the consent", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const { result } = renderHook(() => use_status_state());
    act(() => result.current.acceptTerms());
    expect(result.current.termsAccepted).toBe(true);
  });
});
