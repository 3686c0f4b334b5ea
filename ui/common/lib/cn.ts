import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

/**
 * Joins the truthy class names into one class text. Where two utility classes set the same
 * property (px-2 and px-4), the later one wins, so callers can override a component's defaults.
 */
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
