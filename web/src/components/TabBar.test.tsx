import { act, fireEvent, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { config, snippet, tab } from "../test/configs";
import { settle } from "../test/fake_bridge";
import { walk_through_guide } from "../test/guide";
import { saves_sent, start_app } from "../test/start_app";

const q = <E extends Element = HTMLElement>(selector: string) =>
  document.querySelector<E>(selector);
const qa = (selector: string) => [
  ...document.querySelectorAll<HTMLElement>(selector),
];

const CONFIG = config([
  tab("t1", "タブ1", [snippet("a", "a", "Alt+KeyA")]),
  tab("t2", "仕事", [
    snippet("b", "b", "Alt+KeyB"),
    snippet("c", "c", "Alt+KeyC"),
  ]),
  tab("t3", "空"),
]);

const names = () => qa(".tab-label").map((e) => e.firstChild!.textContent);

describe("choosing and renaming tabs", () => {
  it("chooses a tab by a click and opens its name box by a double click", async () => {
    const { fake } = await start_app({ config: CONFIG });
    const label = screen.getByRole("button", { name: "仕事2" });
    fireEvent.click(label);
    fireEvent.doubleClick(label);
    const input = q<HTMLInputElement>(".tab-rename-input")!;
    expect(input.parentElement!.className).toBe("tab-rename");
    expect(input.value).toBe("仕事");
    expect(input.maxLength).toBe(12);
    expect(document.activeElement).toBe(input);
    expect(q(".tab-rename-ok")!.textContent).toBe("確定");

    fireEvent.change(input, { target: { value: "  業務  " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(q(".tab-rename")).toBeNull();
    await act(settle);
    expect(saves_sent(fake)).toHaveLength(1);
    expect(names()).toEqual(["タブ1", "業務", "空"]);
    expect(q(".tab.is-active .tab-label")!.firstChild!.textContent).toBe(
      "業務",
    );
  });

  it("keeps the name on Escape and on an empty box", async () => {
    const { fake } = await start_app({ config: CONFIG });
    fireEvent.doubleClick(screen.getByRole("button", { name: "タブ11" }));
    fireEvent.change(q(".tab-rename-input")!, { target: { value: "新しい" } });
    fireEvent.keyDown(q(".tab-rename-input")!, { key: "Escape" });
    expect(q(".tab-rename")).toBeNull();

    fireEvent.doubleClick(screen.getByRole("button", { name: "タブ11" }));
    fireEvent.change(q(".tab-rename-input")!, { target: { value: "   " } });
    fireEvent.blur(q(".tab-rename-input")!);
    expect(q(".tab-rename")).toBeNull();
    await act(settle);
    expect(saves_sent(fake)).toEqual([]);
    expect(names()).toEqual(["タブ1", "仕事", "空"]);
  });

  it("saves once when the box is left by its button", async () => {
    const { fake } = await start_app({ config: CONFIG });
    fireEvent.doubleClick(screen.getByRole("button", { name: "タブ11" }));
    const ok = q(".tab-rename-ok")!;
    expect(fireEvent.mouseDown(ok)).toBe(false);
    fireEvent.click(ok);
    fireEvent.blur(q(".tab-rename-input") ?? document.body);
    await act(settle);
    expect(saves_sent(fake).map((c) => c.tabs[0]!.name)).toEqual(["タブ1"]);
  });

  it("leaves an input method's Enter to it", async () => {
    const { fake } = await start_app({ config: CONFIG });
    fireEvent.doubleClick(screen.getByRole("button", { name: "タブ11" }));
    fireEvent.keyDown(q(".tab-rename-input")!, {
      key: "Enter",
      isComposing: true,
    });
    expect(q(".tab-rename")).not.toBeNull();
    await act(settle);
    expect(saves_sent(fake)).toEqual([]);
  });

  it("adds a tab named after the first free number, chosen, with its name box open", async () => {
    const { fake } = await start_app({ config: CONFIG });
    fireEvent.click(screen.getByRole("button", { name: "タブを追加" }));
    await act(settle);
    expect(saves_sent(fake)[0]!.tabs.map((t) => t.name)).toEqual([
      "タブ1",
      "仕事",
      "空",
      "タブ2",
    ]);
    const input = q<HTMLInputElement>(".tab-rename-input")!;
    expect(input.value).toBe("タブ2");
    expect(document.activeElement).toBe(input);
    expect(q(".app-footer-count")!.textContent).toBe("0 / 5（全体 3件）");
  });
});

describe("deleting tabs", () => {
  it("asks about a tab with snippets and chooses the first tab afterwards", async () => {
    const { fake } = await start_app({ config: CONFIG });
    fireEvent.click(screen.getByRole("button", { name: "仕事2" }));
    fireEvent.click(screen.getByRole("button", { name: "このタブを削除" }));
    expect(q(".dialog-title")!.textContent).toBe(
      "タブ「仕事」を削除しますか？",
    );
    expect(q(".dialog-detail")!.textContent).toBe(
      "登録されている2件もまとめて消えます。",
    );
    fireEvent.click(screen.getAllByRole("button", { name: "削除" }).at(-1)!);
    await act(settle);
    expect(saves_sent(fake)[0]!.tabs.map((t) => t.id)).toEqual(["t1", "t3"]);
    expect(q(".tab.is-active .tab-label")!.firstChild!.textContent).toBe(
      "タブ1",
    );
  });

  it("deletes an empty tab without a question", async () => {
    const { fake } = await start_app({ config: CONFIG });
    fireEvent.click(screen.getByRole("button", { name: "空0" }));
    fireEvent.click(screen.getByRole("button", { name: "このタブを削除" }));
    expect(q(".dialog")).toBeNull();
    await act(settle);
    expect(saves_sent(fake)[0]!.tabs.map((t) => t.id)).toEqual(["t1", "t2"]);
  });
});

describe("tab strip overflow", () => {
  let content = 0;
  let visible = 0;
  beforeEach(() => {
    const strip = (el: Element) => el.classList.contains("tab-strip");
    vi.spyOn(HTMLElement.prototype, "scrollWidth", "get").mockImplementation(
      function (this: HTMLElement) {
        return strip(this) ? content : 0;
      },
    );
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(
      function (this: HTMLElement) {
        return strip(this) ? visible : 0;
      },
    );
    // The strip from x 50 to 450; every tab inside it unless a test moves one.
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(
      function (this: Element) {
        return strip(this)
          ? new DOMRect(50, 0, 400, 34)
          : new DOMRect(100, 0, 80, 34);
      },
    );
  });

  it.each([
    [401, false],
    [402, true],
  ])(
    "content %i px in a 400 px strip scrolls: %s",
    async (width, scrollable) => {
      content = width;
      visible = 400;
      await start_app({ config: CONFIG });
      expect(qa(".tab-scroll").length).toBe(scrollable ? 2 : 0);
      expect(q(".tab-strip > .tab-add") !== null).toBe(!scrollable);
      expect(q(".tab-bar > .tab-add") !== null).toBe(scrollable);
    },
  );

  it("shows the arrows at once when the main screen follows the first-run screen", async () => {
    content = 1000;
    visible = 400;
    const { fake } = await start_app({ config: CONFIG, guideDone: false });
    expect(q(".tab-strip")).toBeNull();
    await walk_through_guide(fake);
    expect(qa(".tab-scroll")).toHaveLength(2);
  });

  it("orders the arrows around the strip and scrolls by them", async () => {
    content = 1000;
    visible = 400;
    await start_app({ config: CONFIG });
    const bar = [...q(".tab-bar")!.children].map((e) => e.className);
    expect(bar).toEqual(["tab-scroll", "tab-strip", "tab-add", "tab-scroll"]);
    const [back, on] = qa(".tab-scroll") as HTMLButtonElement[];
    expect([
      back!.textContent,
      back!.getAttribute("aria-label"),
      back!.title,
    ]).toEqual(["←", "前のタブを表示", "前のタブを表示"]);
    expect([
      on!.textContent,
      on!.getAttribute("aria-label"),
      on!.title,
    ]).toEqual(["→", "次のタブを表示", "次のタブを表示"]);
    expect([back!.disabled, on!.disabled]).toEqual([true, false]);

    const scrollBy = vi.fn();
    q(".tab-strip")!.scrollBy = scrollBy;
    fireEvent.click(on!);
    expect(scrollBy).toHaveBeenCalledExactlyOnceWith({
      left: 352,
      behavior: "smooth",
    });

    q(".tab-strip")!.scrollLeft = 600;
    fireEvent.scroll(q(".tab-strip")!);
    expect([back!.disabled, on!.disabled]).toEqual([false, true]);
  });

  it("brings a chosen tab into view", async () => {
    content = 1000;
    visible = 400;
    await start_app({ config: CONFIG });
    const strip = q(".tab-strip")!;
    expect(strip.scrollLeft).toBe(0);
    const third = qa(".tab")[2]!;
    third.getBoundingClientRect = () => new DOMRect(420, 0, 80, 34);
    fireEvent.click(third.querySelector(".tab-label")!);
    // strip right 450, tab right 500: 500 - 450 + 12
    expect(strip.scrollLeft).toBe(62);
  });
});
