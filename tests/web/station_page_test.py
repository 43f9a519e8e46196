#!/usr/bin/env python3
"""The station page in a real headless browser (Debian's chromium through chromium-driver),
against the real tgu-cli serve and tgu-sim with adapters arriving on loopback: the page takes the
token from its address, a station is started by clicking, the tiles of the units appear, the
firmware's hostile file name is shown as text and nothing is made of it, and after a stop the
station's results stay.

  station_page_test.py --cli PATH --sim PATH                  the test (exit 0, 1, or 77: skipped)
  station_page_test.py --cli PATH --sim PATH --screenshot PNG a line at work, for the README

Every wait is bounded. The browser reaches nothing but loopback: a proxy that does not exist
takes every other request.
"""
import argparse
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SKIPPED = 77
HOSTILE = '<img src=x onerror=alert(1)>.dvf'
TOKEN = 'page-token-0123456789abcdef'
CHROMIUM = '/usr/bin/chromium'
CHROMEDRIVER = '/usr/bin/chromedriver'

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException, TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    webdriver = None


class Process:
    """A child whose output lines are collected as they come, so a wait for one is bounded."""

    def __init__(self, args, log):
        self.args = args
        self.lines = queue.Queue()
        self.text = []
        self.log = log
        self.child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.child.stdout:
            self.text.append(line)
            self.log.write(line)
            self.lines.put(line)

    def wait_for(self, pattern, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            match = re.search(pattern, line)
            if match:
                return match
        raise AssertionError('%s: no line like %r within %d s:\n%s' %
                             (self.args[0], pattern, seconds, ''.join(self.text)))

    def stop(self):
        if self.child.poll() is None:
            self.child.send_signal(2)  # SIGINT, as Ctrl-C: both programs end cleanly on it
            try:
                return self.child.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.child.kill()
                self.child.wait(timeout=5)
        return self.child.returncode


def browser(width, height):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
                     '--window-size=%d,%d' % (width, height), '--no-first-run',
                     '--disable-background-networking', '--disable-component-update',
                     '--disable-sync', '--disable-extensions', '--disable-default-apps',
                     '--no-pings', '--dns-prefetch-disable', '--lang=en-GB',
                     # Everything but loopback goes to a proxy that is not there.
                     '--proxy-server=127.0.0.1:9', '--proxy-bypass-list=127.0.0.0/8']:
        options.add_argument(argument)
    service = Service(CHROMEDRIVER, log_output=subprocess.DEVNULL) \
        if 'log_output' in Service.__init__.__code__.co_varnames else \
        Service(CHROMEDRIVER, log_path=os.devnull)
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_page_load_timeout(20)
    driver.set_script_timeout(10)
    return driver


def await_true(driver, condition, seconds, what):
    try:
        return WebDriverWait(driver, seconds, poll_frequency=0.05).until(lambda d: condition(d))
    except TimeoutException:
        raise AssertionError('within %d s: %s\npage: %s\nbrowser: %s' %
                             (seconds, what, driver.find_element(By.TAG_NAME, 'main').text,
                              driver.get_log('browser')))


def text(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def no_alert(driver):
    try:
        alert = driver.switch_to.alert
    except NoAlertPresentException:
        return True
    message = alert.text
    alert.dismiss()
    raise AssertionError('an alert was shown: %r' % message)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--cli', required=True)
    parser.add_argument('--sim', required=True)
    parser.add_argument('--screenshot', help='a line at work, saved as this PNG')
    args = parser.parse_args()

    missing = [path for path in (CHROMIUM, CHROMEDRIVER) if not os.path.exists(path)]
    if webdriver is None:
        missing.append('python3-selenium')
    if missing:
        # ./test installs them; CI must never pass by skipping this.
        print('no browser for the page test: %s (./test installs chromium, chromium-driver and '
              'python3-selenium)' % ', '.join(missing))
        return 1 if os.environ.get('CI') == 'true' else SKIPPED

    work = tempfile.mkdtemp(prefix='tgu-page-')
    processes = []
    driver = None
    log = open(os.path.join(work, 'programs.log'), 'w')
    try:
        firmware = os.path.join(work, 'firmware')
        images = os.path.join(work, 'images')
        os.makedirs(firmware)
        os.makedirs(images)
        screenshot = args.screenshot is not None
        # The picture shows units under way and a unit that failed beside those that passed.
        records = 1500 if screenshot else 40
        image = os.urandom(24 * records)
        chosen = 'adapter-2.4.1.dvf' if screenshot else HOSTILE
        for name in (HOSTILE, 'adapter-2.4.1.dvf'):
            with open(os.path.join(firmware, name), 'wb') as file:
                file.write(image)
        token_file = os.path.join(work, 'token')
        with open(token_file, 'w') as file:
            file.write(TOKEN + '\n')
        os.chmod(token_file, 0o600)

        ids = ['0C%02X' % i for i in range(1, 13)] if screenshot else ['0C01', '0C02', '0C03']
        sim_args = [args.sim, '--bind', '127.0.41.1', '--port', '0', '--image-dir', images]
        for i, adapter in enumerate(ids):
            sim_args += ['--adapter', '%s=10.1.0.%d' % (adapter, i + 1),
                         '--appear-after', '%s=%.1f' % (adapter, 1.0 + (1.3 if screenshot else 0.4) * i)]
        if screenshot:
            sim_args += ['--ack-delay', '4', '--error-at', '0C03=700:0040']
        sim = Process(sim_args, log)
        processes.append(sim)
        port = sim.wait_for(r'listening on 127\.0\.41\.1:(\d+)', 30).group(1)

        serve = Process([args.cli, '--host', '127.0.41.1', '--port', port, '--tries', '2',
                         '--history', os.path.join(work, 'history.sqlite'), 'serve',
                         '--listen', '127.0.41.2:0', '--firmware-dir', firmware,
                         '--token-file', token_file], log)
        processes.append(serve)
        address = serve.wait_for(r'listening on (http://[0-9.:]+/)', 30).group(1)

        driver = browser(1400, 1250) if screenshot else browser(1280, 900)
        # The address with the token in its fragment, as a station PC's start-up would open it.
        driver.get(address + '#token=' + TOKEN)
        await_true(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, '#firmware option')) == 2,
                   10, 'the firmware folder is listed')
        # The fragment's token is gone from the address once exchanged for the cookie.
        assert 'token' not in driver.current_url, driver.current_url
        names = [option.get_attribute('textContent')
                 for option in driver.find_elements(By.CSS_SELECTOR, '#firmware option')]
        assert HOSTILE in names, names
        Select(driver.find_element(By.ID, 'firmware')).select_by_value(chosen)
        if screenshot:
            driver.find_element(By.ID, 'parallel').clear()
            driver.find_element(By.ID, 'parallel').send_keys('4')

        driver.find_element(By.ID, 'start').click()
        await_true(driver, lambda d: d.find_element(By.ID, 'stop').is_enabled(), 10,
                   'the station started')
        await_true(driver, lambda d: text(d, 'state') in ('Waiting for the next unit',) or
                   text(d, 'state').startswith('Programming'), 10, 'the station is watching')

        if screenshot:
            # Some units done, one failed, others under way.
            await_true(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, '.tile')) >= 5 and
                       d.find_elements(By.CSS_SELECTOR, '.tile.fail') and
                       d.find_elements(By.CSS_SELECTOR, '.unit .fill'), 120,
                       'units passed, one failed, others under way')
            time.sleep(0.6)  # the bars' last step
            driver.save_screenshot(args.screenshot)
            print('Saved %s' % args.screenshot)
            return 0

        tiles = await_true(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, '.tile.pass')) == 3
                           and d.find_elements(By.CSS_SELECTOR, '.tile'), 30,
                           'a PASS tile for each of the three units')
        shown = sorted(tile.find_element(By.CSS_SELECTOR, '.id').text for tile in tiles)
        assert shown == ids, shown
        for tile in tiles:
            assert tile.find_element(By.CSS_SELECTOR, '.word').text == 'PASS'
            assert re.search(r'\d', tile.find_element(By.CSS_SELECTOR, '.time').text), tile.text
        await_true(driver, lambda d: text(d, 'state') == 'Waiting for the next unit', 10,
                   'waiting for the next unit once all are done')
        assert text(driver, 'passed') == '3' and text(driver, 'failed') == '0', text(driver, 'totals')
        assert text(driver, 'yield') == '100.0 %', text(driver, 'yield')

        # The hostile name came back from the station's state, and is only text wherever shown.
        shown_name = driver.find_element(By.ID, 'run-firmware').get_attribute('textContent')
        assert shown_name == HOSTILE, 'the file name shows as %r' % shown_name
        made = driver.execute_script(
            "return document.querySelectorAll('img, [onerror]').length")
        assert made == 0, '%d elements were made of the file name' % made
        no_alert(driver)

        driver.find_element(By.ID, 'stop').click()
        await_true(driver, lambda d: text(d, 'state').startswith('Stopped'), 20, 'the station stopped')
        # The last station's results stay shown until the next start.
        assert len(driver.find_elements(By.CSS_SELECTOR, '.tile.pass')) == 3
        assert driver.find_element(By.ID, 'start').is_enabled()
        no_alert(driver)

        # No script of the page failed.
        errors = [entry for entry in driver.get_log('browser') if entry['level'] == 'SEVERE']
        assert not errors, errors

        assert serve.stop() == 0, ''.join(serve.text)
        assert sim.stop() == 0, ''.join(sim.text)
        for adapter in ids:
            with open(os.path.join(images, adapter + '.bin'), 'rb') as file:
                assert file.read() == image, adapter + ' was not programmed byte for byte'
        print('The station page passed in the browser')
        return 0
    except AssertionError as failure:
        print('FAILED: %s' % failure)
        log.flush()
        with open(os.path.join(work, 'programs.log')) as file:
            print('--- the programs\' output\n' + file.read())
        return 1
    finally:
        if driver is not None:
            driver.quit()
        for process in reversed(processes):
            process.stop()
        log.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
