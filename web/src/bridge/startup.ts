import { installInspectionHooks } from './inspection';
import { followTheme } from './theme';

type StartStep = () => void;

const startSteps: StartStep[] = [];

/**
 * Lets a panel run a step of the page start-up after the theme is applied and before the root
 * component mounts (the window frame hands over its notification sender and asks for the
 * notification permission here). A failing step is logged and does not keep the page from mounting.
 */
export function onPageStart(step: StartStep): void {
  startSteps.push(step);
}

export function startPage(mount: () => void): void {
  installInspectionHooks();
  followTheme();
  for (const step of startSteps) {
    try {
      step();
    } catch (err) {
      console.error('[startup] step failed', err);
    }
  }
  mount();
}
