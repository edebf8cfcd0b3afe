#!/usr/bin/python3
"""Drives the web remote page in headless Chromium (chromium-driver and
python3-selenium) against a server the calling test runs. Prints "STEP <name>"
lines the test acts on, and "FAIL <reason>" before a non-zero exit.

Usage: web_page_check.py <page url> <screenshot folder>
"""
import os
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

URL, SHOTS = sys.argv[1], sys.argv[2]
os.makedirs(SHOTS, exist_ok=True)


def step(name):
    print("STEP " + name, flush=True)


def fail(reason):
    print("FAIL " + reason, flush=True)
    sys.exit(1)


options = webdriver.ChromeOptions()
for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--window-size=430,1100", "--no-first-run", "--disable-background-networking"):
    options.add_argument(argument)
options.binary_location = "/usr/bin/chromium"
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def by_id(name):
    return driver.find_element(By.ID, name)


def wait_for(what, predicate, seconds=15):
    end = time.time() + seconds
    while time.time() < end:
        try:
            if predicate():
                return
        except Exception:  # the page may be between renders
            pass
        time.sleep(0.1)
    driver.save_screenshot(os.path.join(SHOTS, "failure.png"))
    fail("timed out waiting for " + what)


def text(name):
    return by_id(name).get_attribute("textContent")


def shown(name):
    return by_id(name).is_displayed()


def enabled(name):
    return by_id(name).is_enabled()


try:
    driver.get(URL)
    if driver.title != "Tolvek Remote":
        fail("title " + driver.title)
    # The stream is open but the show has no payload yet: the controls stay hidden.
    wait_for("the stream", lambda: text("connection") == "connected")
    time.sleep(0.5)
    if shown("transport") or shown("taps") or shown("lock"):
        fail("controls shown before the first payload")
    if by_id("lockIndicator").value_of_css_property("visibility") != "hidden":
        fail("lock indicator visible before the first payload")
    driver.save_screenshot(os.path.join(SHOTS, "before-payload.png"))
    step("payload-on")
    wait_for("the first payload", lambda: shown("transport") and shown("lock"))
    wait_for("the taps", lambda: len(by_id("taps").find_elements(By.TAG_NAME, "button")) == 4)
    taps = by_id("taps").find_elements(By.TAG_NAME, "button")
    if [t.text for t in taps] != ["Timing", "Mark", "Levels", "<img src=x onerror=alert(1)>"]:
        fail("tap labels " + repr([t.text for t in taps]))
    if by_id("taps").find_elements(By.TAG_NAME, "img"):
        fail("a tap label became markup")
    if shown("banner") or not enabled("startRecording") or enabled("stopRecording"):
        fail("controls while idle")
    chips = by_id("markers").find_elements(By.CLASS_NAME, "chip")
    if [c.text for c in chips] != ["<b>bold</b>", "first"]:
        fail("marker chips " + repr([c.text for c in chips]))
    if by_id("markers").find_elements(By.TAG_NAME, "b"):
        fail("a marker text became markup")
    if text("showNumber") != "#7" or text("batteryText") != "15%":
        fail("bottom row " + text("showNumber") + " " + text("batteryText"))
    driver.save_screenshot(os.path.join(SHOTS, "idle.png"))

    by_id("startRecording").click()
    wait_for("recording", lambda: shown("rec") and enabled("stopRecording") and not enabled("startRecording"))
    if not text("rec").startswith("REC 00:00:"):
        fail("REC pill " + text("rec"))
    driver.save_screenshot(os.path.join(SHOTS, "recording.png"))
    # The camera stalls: the warning above the panel, white on red; it goes with the stall.
    step("stall-on")
    wait_for("the stall warning", lambda: shown("stallWarning") and text("stallWarning").startswith("No picture"))
    warning = by_id("stallWarning")
    if warning.value_of_css_property("color") != "rgba(255, 255, 255, 1)" or \
            warning.value_of_css_property("background-color") != "rgba(176, 0, 32, 1)":
        fail("stall warning colours " + warning.value_of_css_property("color") + " on " +
             warning.value_of_css_property("background-color"))
    driver.save_screenshot(os.path.join(SHOTS, "stalled.png"))
    step("stall-off")
    wait_for("the warning gone", lambda: not shown("stallWarning"))
    by_id("stopRecording").click()
    wait_for("stopped", lambda: not shown("rec") and enabled("startRecording"))

    taps[0].click()
    by_id("indC").click()
    wait_for("clean on", lambda: "on" in by_id("indC").get_attribute("class").split())

    step("control-off")
    wait_for("the banner", lambda: shown("banner") and not enabled("startRecording") and not enabled("lock"))
    if not all(not t.is_enabled() for t in by_id("taps").find_elements(By.TAG_NAME, "button")):
        fail("taps usable with control off")
    driver.save_screenshot(os.path.join(SHOTS, "control-off.png"))
    step("control-on")
    wait_for("control back", lambda: not shown("banner") and enabled("startRecording"))

    step("stop-server")
    wait_for("the lost line", lambda: text("connection") == "connection lost - reconnecting"
             and not enabled("startRecording") and not enabled("indC"))
    if "error" not in by_id("connection").get_attribute("class").split():
        fail("the lost line is not red")
    driver.save_screenshot(os.path.join(SHOTS, "disconnected.png"))
    step("start-server")
    wait_for("reconnected", lambda: text("connection") == "connected" and enabled("startRecording"), seconds=30)
    driver.save_screenshot(os.path.join(SHOTS, "reconnected.png"))

    # Eight more status streams fill the server: the page's stream, the oldest,
    # is closed for them, and the page reconnects by itself (the show number
    # changes only after the crowd is in).
    step("crowd")
    wait_for("the show number after the crowd", lambda: text("showNumber") == "#8", seconds=60)
    print("DONE", flush=True)
finally:
    driver.quit()
