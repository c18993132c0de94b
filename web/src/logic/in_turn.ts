// Running window operations one after another.

export type Step = () => Promise<unknown>;

/**
 * Runs the steps in turn, each started only after the one before it succeeded. True when
 * every step succeeded; the first failure (a rejection or a throw) ends the run, quietly.
 */
export async function run_in_turn(steps: readonly Step[]): Promise<boolean> {
  for (const step of steps) {
    try {
      await step();
    } catch {
      return false;
    }
  }
  return true;
}

/** Runs every step in turn, each after the one before has ended, whether it failed or not. */
export async function run_each(steps: readonly Step[]): Promise<void> {
  for (const step of steps) {
    try {
      await step();
    } catch {
      // Nothing to tell the user; the next step runs all the same.
    }
  }
}
